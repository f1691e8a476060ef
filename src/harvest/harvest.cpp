// Placeholder until the harvest lands.
#include <stdexcept>

#include "app/tessaret.h"

namespace jorv {

void Tessaret::harvest() { throw std::domain_error("Harvesting is not available yet."); }
void Tessaret::process_pin(std::optional<Pixmap::Rotation>) {}
uint32_t Tessaret::get_next_pixel() { return 0; }
void Tessaret::harvest_lowxor() {}
void Tessaret::harvest_pixelxor() {}
void Tessaret::harvest_lowmerge() {}
void Tessaret::harvest_product() {}
void Tessaret::harvest_colorcode() {}
void Tessaret::harvest_simplepixel() {}
void Tessaret::dump_ent(const EntStats&, Hdr, std::optional<std::string_view>) {}

}  // namespace jorv
