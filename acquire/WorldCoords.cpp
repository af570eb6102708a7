#include "WorldCoords.h"

#include <wcs.h>
#include <wcshdr.h>

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "AcquireErrors.h"

namespace acquire {

namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kArcsecPerRad = kDegPerRad * 3600.0;

// wcslib does not say that its header parser may run in several threads at once.
std::mutex& parserLock() {
  static std::mutex m;
  return m;
}

// A card as the standard has it: printable ASCII only, and a text value closed by its quote
// (a doubled quote stands for one inside it).
bool wellFormedCard(std::string_view card) {
  for (const char c : card)
    if (c < 32 || c > 126) return false;
  if (card.substr(8, 2) != "= ") return true;
  size_t i = card.find_first_not_of(' ', 10);
  if (i == std::string_view::npos || card[i] != '\'') return true;
  for (++i; i < card.size(); ++i) {
    if (card[i] != '\'') continue;
    if (i + 1 < card.size() && card[i + 1] == '\'') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

// The header without the cards that break the standard. wcslib 7.12's parser overflows a buffer
// (and the process ends) on some of them, a text value left open next to a byte that is no
// ASCII among them; they carry no world coordinates anyway.
std::string wellFormedCards(const std::string& header, int* cards) {
  std::string out;
  *cards = 0;
  for (size_t at = 0; at + 80 <= header.size(); at += 80) {
    const std::string_view card(header.data() + at, 80);
    if (!wellFormedCard(card)) continue;
    out.append(card);
    ++*cards;
  }
  return out;
}

bool isEquatorial(const wcsprm& w) {
  return w.lng >= 0 && w.lat >= 0 && std::strncmp(w.lngtyp, "RA", 2) == 0 &&
         std::strncmp(w.lattyp, "DEC", 3) == 0;
}

// The index of the one to use: the primary description (no alternate letter) when it has
// celestial axes, else the first that has.
int chooseCelestial(wcsprm* all, int count, std::string* why) {
  int first = -1;
  for (int i = 0; i < count; ++i) {
    if (wcsset(&all[i]) != 0) continue;
    if (all[i].lng < 0 || all[i].lat < 0) continue;
    if (all[i].alt[0] == ' ' || all[i].alt[0] == '\0') return i;
    if (first < 0) first = i;
  }
  if (first < 0) *why = "the header's world coordinates have no celestial axes";
  return first;
}

} // namespace

int32_t WorldCoords::fromHeader(const std::string& header, std::unique_ptr<WorldCoords>* out,
                                std::string* why) {
  if (header.size() < 80) {
    *why = "the frame has no header";
    return kNoWorldCoords;
  }
  int cards = 0;
  // wcspih takes a writable header, though it leaves this one alone.
  std::string text = wellFormedCards(header, &cards);
  std::unique_ptr<WorldCoords> wc(new WorldCoords);
  int rejected = 0;
  int status = 0;
  {
    std::lock_guard<std::mutex> g(parserLock());
    status = wcspih(text.data(), cards, WCSHDR_all, 0, &rejected, &wc->count_, &wc->all_);
  }
  if (status != 0) {
    *why = std::string("the header's world coordinates cannot be parsed (wcslib: ") +
           wcshdr_errmsg[status] + ")";
    return kNoWorldCoords;
  }
  if (wc->count_ == 0) {
    *why = "the header has no world coordinates";
    return kNoWorldCoords;
  }
  const int i = chooseCelestial(wc->all_, wc->count_, why);
  if (i < 0) return kNoWorldCoords;
  wc->chosen_ = &wc->all_[i];
  if (!isEquatorial(*wc->chosen_)) {
    *why = std::string("the header's world coordinates are ") + wc->chosen_->lngtyp + "/" +
           wc->chosen_->lattyp + ", not RA/Dec";
    return kNoWorldCoords;
  }
  // A description that wcslib accepts may still map nothing (a zero matrix): try the centre.
  double ra = 0, dec = 0;
  if (!wc->pixelToSky({0, 0}, &ra, &dec)) {
    *why = "the header's world coordinates map no pixel to the sky";
    return kNoWorldCoords;
  }
  *out = std::move(wc);
  return 0;
}

WorldCoords::~WorldCoords() {
  if (all_) wcsvfree(&count_, &all_);
}

bool WorldCoords::pixelToSky(PixelPos p, double* ra, double* dec) const {
  std::lock_guard<std::mutex> g(lock_);
  const int n = chosen_->naxis;
  // Axes beyond the image's two (a third of length 1, say) sit at their first pixel.
  std::vector<double> pixel(n, 1.0), image(n), world(n);
  pixel[0] = p.x + kFitsPixelOrigin;
  if (n > 1) pixel[1] = p.y + kFitsPixelOrigin;
  double phi = 0, theta = 0;
  int stat = 0;
  if (wcsp2s(chosen_, 1, n, pixel.data(), image.data(), &phi, &theta, world.data(), &stat) != 0)
    return false;
  *ra = world[chosen_->lng];
  *dec = world[chosen_->lat];
  return std::isfinite(*ra) && std::isfinite(*dec);
}

bool WorldCoords::skyOffset(PixelPos from, PixelPos to, double* east, double* north) const {
  double ra0 = 0, dec0 = 0, ra = 0, dec = 0;
  if (!pixelToSky(from, &ra0, &dec0) || !pixelToSky(to, &ra, &dec)) return false;
  const double d0 = dec0 / kDegPerRad, d = dec / kDegPerRad;
  const double da = (ra - ra0) / kDegPerRad;
  const double denom = std::sin(d) * std::sin(d0) + std::cos(d) * std::cos(d0) * std::cos(da);
  if (!(denom > 0)) return false; // a quarter of the sky or more away: no tangent-plane offset
  *east = std::cos(d) * std::sin(da) / denom * kArcsecPerRad;
  *north = (std::sin(d) * std::cos(d0) - std::cos(d) * std::sin(d0) * std::cos(da)) / denom *
           kArcsecPerRad;
  return true;
}

double WorldCoords::pixelScale(PixelPos at) const {
  double ex = 0, nx = 0, ey = 0, ny = 0;
  if (!skyOffset(at, {at.x + 1, at.y}, &ex, &nx) || !skyOffset(at, {at.x, at.y + 1}, &ey, &ny))
    return NAN;
  return std::sqrt(std::fabs(ex * ny - ey * nx));
}

} // namespace acquire
