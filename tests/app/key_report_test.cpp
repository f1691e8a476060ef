// SPDX-License-Identifier: Apache-2.0
// Key styles: parsing "[first][:[count]]format" and printing keys of the pool.
#include "app/key_report.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/tessaret.h"
#include "support/helpers.h"

namespace jorv {
namespace {

TEST(KeyStyle, Parsing) {
  struct Case {
    std::string style;
    int64_t first, count;
    char format;
  };
  const std::vector<Case> cases = {
      {"0:1h", 0, 1, 'h'},
      {"417:1h", 417, 1, 'h'},
      {"h", 0, 1, 'h'},
      {"4b", 0, 4, 'b'},
      {"2k", 0, 2048, 'h'},
      {"-1:1r", 1023, 1, 'r'},
      {"10:", 10, 1014, 'h'},
      {"10:b", 10, 1014, 'b'},
      {":3", 0, 3, 'h'},
      {"", 0, 1, 'h'},
      {"k", 0, 1024, 'h'},
      {"+3", 0, 3, 'h'},
      {"1k:2kr", 1024, 2048, 'r'},
      {"-2:", 1022, 2, 'h'},
      {"-2000:1h", -976, 1, 'h'},
      {"0:-3h", 0, -3, 'h'},
      {"10:kh", 10, 1014 * 1024, 'h'},  // the "k" counts without a number too
      {"9100000000000000k", 0, INT64_MAX, 'h'},
      {"-9100000000000000k:1", INT64_MIN + 1024, 1, 'h'},
  };
  for (const auto& c : cases) {
    const KeyStyleRange range = parse_key_style(c.style, 1024);
    EXPECT_EQ(range.first, c.first) << c.style;
    EXPECT_EQ(range.count, c.count) << c.style;
    EXPECT_EQ(range.format, c.format) << c.style;
  }
}

TEST(KeyStyle, ConversionErrors) {
  EXPECT_THROW(parse_key_style("-", 1024), std::invalid_argument);
  EXPECT_THROW(parse_key_style("1:+h", 1024), std::invalid_argument);
  EXPECT_THROW(parse_key_style("99999999999999999999", 1024), std::out_of_range);
}

// Only [first][:[count]] and a last h, b or r read: any other letter, a
// second ":", white space or other text is refused, never taken for a
// number or a format it does not say.
TEST(KeyStyle, WhatTheGrammarCannotReadIsRefused) {
  for (const std::string style :
       {"zz", "0:1x", "5:7x", "3:2:9b", "1:2:3", "H", "0:1H", "hh",   "h:1",  "kk",
        "k2", "2kk",  " 4",   "4 ",     "4.",    "-", "+",    "1:+h", "0x10", "abc123"}) {
    EXPECT_EQ(key_style_fault(style), NumberFault::no_number) << style;
    EXPECT_THROW(parse_key_style(style, 1024), std::invalid_argument) << style;
  }
  EXPECT_EQ(key_style_fault("1:99999999999999999999h"), NumberFault::out_of_range);
  for (const std::string style : {"", "h", "b", "r", ":", "k", "kh", "10:kh", "-1:1r", "+3"}) {
    EXPECT_EQ(key_style_fault(style), NumberFault::none) << style;
  }
}

// The default and a format letter alone name no key: they show the selected
// one; every style that names keys keeps its meaning.
TEST(KeyStyle, SelectedKeyStyle) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0:1h", "417:1h"}, {"h", "417:1h"}, {"b", "417:1b"},      {"r", "417:1r"},
      {"0:1r", "0:1r"},   {"1b", "1b"},    {"0:1b", "0:1b"},     {"", ""},
      {"4h", "4h"},       {":1r", ":1r"},  {"417:1h", "417:1h"},
  };
  for (const auto& [style, selected] : cases) {
    EXPECT_EQ(selected_key_style(style, 417), selected) << style;
  }
  EXPECT_EQ(selected_key_style("r", 0), "0:1r");
}

TEST(KeyStyle, RangeMustLieInsideThePool) {
  struct Case {
    int64_t first, count;
    bool inside;
  };
  const std::vector<Case> cases = {
      {0, 1, true},   {0, 4, true},          {3, 1, true},          {4, 0, true},
      {-7, 0, true},  {4, 1, false},         {0, 5, false},         {-1, 1, false},
      {1, -1, false}, {2, INT64_MAX, false}, {INT64_MAX, 1, false},
  };
  for (const auto& c : cases) {
    const KeyStyleRange range{c.first, c.count, 'h'};
    if (c.inside) {
      EXPECT_NO_THROW(check_style_range(range, 4)) << c.first << ":" << c.count;
    } else {
      EXPECT_THROW(check_style_range(range, 4), std::invalid_argument) << c.first << ":" << c.count;
    }
  }
}

// Three 96-bit keys: "Hello world!", then bytes 0x00.., then 0xff...
std::unique_ptr<Tessaret> pool_of_three(const std::string& style) {
  const char* argv[] = {"-f", "0", "-p", "123456"};
  auto t = std::make_unique<Tessaret>(4, argv);
  t->styles.stdout_style = style;
  t->pool_size = 3;
  t->key_bits = 96;
  const std::string hello = "Hello world!";
  t->key_pool.assign(hello.begin(), hello.end());
  t->key_pool.resize(24, 0x00);
  t->key_pool.resize(36, 0xff);
  return t;
}

std::string printed(const Tessaret& t) {
  testing::Capture out(std::cout);
  format_output(t);
  return out.text();
}

TEST(KeyReport, PrintsTheChosenKeysInTheirFormat) {
  const std::string zeros(24, '0'), ones(24, 'f');
  struct Case {
    std::string style, out;
  };
  const std::vector<Case> cases = {
      {"0:1h", "48656c6c6f20776f726c6421\n"},         {"0:1r", "SGVsbG8gd29ybGQh\n"},
      {"1:2h", zeros + "\n" + ones + "\n"},           {"-1:1b", std::string(96, '1') + "\n"},
      {"1:1b", std::string(96, '0') + "\n"},          {"0:0h", ""},
      {"2r", "SGVsbG8gd29ybGQh\nAAAAAAAAAAAAAAAA\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(*pool_of_three(c.style)), c.out) << c.style;
}

TEST(KeyReport, RefusesRangesOutsideThePoolBeforePrinting) {
  for (const std::string style : {"2:2h", "3:1h", "-4:1h", "0:4h", "4h", "0:-1h"}) {
    auto t = pool_of_three(style);
    testing::Capture out(std::cout);
    EXPECT_THROW(format_output(*t), std::invalid_argument) << style;
    EXPECT_EQ(out.text(), "") << style;
  }
  // A pool that holds fewer keys than pool_size says: only whole keys print.
  auto short_pool = pool_of_three("2:1h");
  short_pool->key_pool.resize(35);
  EXPECT_THROW(printed(*short_pool), std::invalid_argument);
}

}  // namespace
}  // namespace jorv
