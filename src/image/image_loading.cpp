// Placeholder until image loading lands.
#include "app/tessaret.h"

namespace jorv {

bool Pixmap::from_file(std::string_view) { return false; }
bool Pixmap::from_jpg(std::string_view) { return false; }
bool Pixmap::from_png(std::string_view) { return false; }
bool Pixmap::from_ppm(std::string_view) { return false; }
bool Tessaret::load(std::string_view, Pixmap&, bool) { return false; }
bool Tessaret::load_x(bool) { return false; }

}  // namespace jorv
