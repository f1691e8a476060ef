// SPDX-License-Identifier: Apache-2.0
// The io-config code read into its two forms, and written back as the same code.
#include "app/io_config.h"

#include <gtest/gtest.h>

#include <string>

namespace jorv {
namespace {

TEST(IoConfig, EveryCodeNamesItsTwoForms) {
  struct Case {
    std::string code;
    InputForm input;
    OutputForm output;
  };
  const Case cases[] = {
      {"01", InputForm::text_stdin, OutputForm::text_stdout},
      {"0f", InputForm::text_stdin, OutputForm::file},
      {"0_", InputForm::text_stdin, OutputForm::none},
      {"f1", InputForm::file, OutputForm::text_stdout},
      {"ff", InputForm::file, OutputForm::file},
      {"f_", InputForm::file, OutputForm::none},
  };
  for (const auto& c : cases) {
    const auto config = IoConfig::from_code(c.code);
    ASSERT_TRUE(config.has_value()) << c.code;
    EXPECT_EQ(config->input, c.input) << c.code;
    EXPECT_EQ(config->output, c.output) << c.code;
    EXPECT_EQ(config->code(), c.code);
  }
  EXPECT_EQ(IoConfig{}.code(), "01");  // the default: standard input to standard output
}

// Sides swapped, upper case, a missing or extra character, or a marker left
// on: none of these names a form, so none is guessed.
TEST(IoConfig, AnyOtherTextIsRefused) {
  for (const std::string code : {"",   "0",  "f",  "1",  "10", "f0", "_f", "1f",  "00",  "11",
                                 "Ff", "fF", "F1", "0F", "zz", "0z", "z1", "01x", " 01", "f1:"}) {
    EXPECT_FALSE(IoConfig::from_code(code).has_value()) << code;
  }
}

}  // namespace
}  // namespace jorv
