// Measures the demonstration screens share.
#pragma once

namespace vp {

// The space a padded view keeps around its content, in points.
inline constexpr int kDefaultPadding = 16;

}  // namespace vp
