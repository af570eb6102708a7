/*
 * Maps an error code to its short text: errorString searches the acquisition table first and hands
 * a code it does not find there to the jog core's errorString, so a caller can pass codes of
 * either range.
 */
#include "AcquireErrors.h"

#include "Errors.h"
#include "text.h"

namespace acquire {

namespace {
constexpr YcodeText kAcquireTexts[] = {
    {kCannotOpen, "Acquire: the image cannot be opened"},
    {kTooLarge, "Acquire: the image is too large"},
    {kNotFits, "Acquire: not a FITS file, or a damaged one"},
    {kTruncated, "Acquire: the FITS file is truncated"},
    {kNoImage, "Acquire: no two-dimensional image in the file"},
    {kNoStar, "Acquire: no star here"},
    {kOutsideImage, "Acquire: outside the image"},
    {kNoFrame, "Acquire: no frame"},
    {kNoWorldCoords, "Acquire: no usable world coordinates"},
};
} // namespace

const char* errorString(int32_t code) {
  const char* text = YtextOfCode(kAcquireTexts, code);
  return text ? text : jog::errorString(code);
}

} // namespace acquire
