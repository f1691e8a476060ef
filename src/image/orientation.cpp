// SPDX-License-Identifier: Apache-2.0

#include "app/tessaret.h"

namespace jorv {
namespace {

// The view of the primary image for each value of the last PIN digit.
constexpr Pixmap::Rotation orientation[10] = {
    Pixmap::none,  Pixmap::cw90,   Pixmap::cw270,  Pixmap::cw180,  Pixmap::ccw180,
    Pixmap::ccw90, Pixmap::ccw270, Pixmap::flip_h, Pixmap::flip_v, Pixmap::cw180,
};

}  // namespace

Pixmap::Rotation Tessaret::get_orientation() const { return orientation[pin_digits.at(5)]; }

}  // namespace jorv
