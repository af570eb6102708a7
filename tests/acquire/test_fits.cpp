// Reading guider frames: every stored type with its scaling, the image found where it is, the
// header's keys, gzip, and every kind of bad file giving its message (never a crash or a hang).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "AcquireErrors.h"
#include "FitsImage.h"
#include "FitsMaker.h"
#include "TestEnv.h"

using namespace acquire;
using fitsmaker::Card;
using fitsmaker::ImageSpec;

namespace {

// The physical value the tests put at pixel (i, j): different along and across rows, so that a
// transposed or flipped read shows.
double pattern(double base, double step, int i, int j) {
  return base + step * (i + 10 * j);
}

ImageSpec patterned(int bitpix, double bscale, double bzero, double base) {
  ImageSpec s;
  s.bitpix = bitpix;
  s.width = 8;
  s.height = 6;
  s.bscale = bscale;
  s.bzero = bzero;
  for (int j = 0; j < s.height; ++j)
    for (int i = 0; i < s.width; ++i)
      s.values.push_back(pattern(base, bscale, i, j));
  return s;
}

// A FITS header written by hand, for what cfitsio would not write: 80-column cards, END, blanks
// to the end of the block.
std::string handHeader(const std::vector<std::string>& cards) {
  std::string h;
  for (const std::string& c : cards)
    h += c + std::string(80 - c.size(), ' ');
  h += "END" + std::string(77, ' ');
  h.resize((h.size() + 2879) / 2880 * 2880, ' ');
  return h;
}

// Bytes that end where readable memory ends: the page after them may not be read at all, so a
// read past their end faults instead of passing unseen.
class GuardedBytes {
public:
  explicit GuardedBytes(const std::string& bytes) : size_(bytes.size()) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    pages_ = (size_ + page - 1) / page * page;
    base_ = static_cast<char*>(
        ::mmap(nullptr, pages_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(::mprotect(base_ + pages_, page, PROT_NONE), 0);
    std::memcpy(data(), bytes.data(), size_);
    all_ = pages_ + page;
  }
  ~GuardedBytes() { ::munmap(base_, all_); }
  char* data() const { return base_ + pages_ - size_; }
  size_t size() const { return size_; }

private:
  size_t size_;
  size_t pages_ = 0;
  size_t all_ = 0;
  char* base_ = nullptr;
};

int32_t readBytes(const std::string& bytes, Image* out, std::string* message,
                  const ReadLimits& limits = {}) {
  return readFitsBytes(bytes.data(), bytes.size(), "frame.fits", out, message, limits);
}

} // namespace

TEST(FitsRead, EveryStoredTypeComesOutScaledWithItsRowsInFileOrder) {
  struct Case {
    int bitpix;
    double bscale, bzero, base;
    double saturation; // the stored type's largest value, scaled; NaN for floating data
  };
  const Case cases[] = {
      {8, 1, 0, 3, 255},
      {16, 1, 0, -200, 32767},
      {16, 1, 32768, 40000, 65535}, // unsigned 16-bit, as cameras write it
      {16, 0.5, 100, 100, 32767 * 0.5 + 100},
      {32, 1, 0, -70000, 2147483647.0},
      {64, 1, 0, 5, 9223372036854775807.0},
      {-32, 1, 0, 0.25, NAN},
      {-64, 1, 0, -1.5, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("BITPIX " + std::to_string(c.bitpix) + " BSCALE " + std::to_string(c.bscale));
    const ImageSpec shape = patterned(c.bitpix, c.bscale, c.bzero, c.base);
    Image im;
    std::string message;
    ASSERT_EQ(readBytes(fitsmaker::image(shape), &im, &message), 0) << message;
    EXPECT_EQ(im.width, 8);
    EXPECT_EQ(im.height, 6);
    EXPECT_EQ(im.bitpix, c.bitpix);
    EXPECT_EQ(im.hdu, 1);
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 8; ++i)
        ASSERT_FLOAT_EQ(im.at(i, j), pattern(c.base, c.bscale, i, j)) << i << "," << j;
    if (std::isnan(c.saturation)) {
      EXPECT_TRUE(std::isnan(im.saturation));
      EXPECT_EQ(im.quantum, 0);
    } else {
      EXPECT_DOUBLE_EQ(im.saturation, c.saturation);
      EXPECT_EQ(im.quantum, c.bscale);
    }
  }
}

TEST(FitsRead, BlankPixelsOfIntegerDataAndNaNsOfFloatingDataAreNaN) {
  ImageSpec ints = patterned(16, 1, 0, 0);
  ints.cards.push_back({"BLANK", -32768.0});
  ints.values[5] = -32768;
  ImageSpec floats = patterned(-32, 1, 0, 0);
  floats.values[5] = NAN;
  for (const ImageSpec& shape : {ints, floats}) {
    Image im;
    std::string message;
    ASSERT_EQ(readBytes(fitsmaker::image(shape), &im, &message), 0) << message;
    EXPECT_TRUE(std::isnan(im.at(5, 0)));
    EXPECT_FLOAT_EQ(im.at(6, 0), 6);
  }
}

TEST(FitsRead, AnImageExtensionIsReadWhenThePrimaryHoldsNoData) {
  ImageSpec shape = patterned(-32, 1, 0, 7);
  shape.asExtension = true;
  Image im;
  std::string message;
  ASSERT_EQ(readBytes(fitsmaker::image(shape), &im, &message), 0) << message;
  EXPECT_EQ(im.hdu, 2);
  EXPECT_FLOAT_EQ(im.at(3, 2), pattern(7, 1, 3, 2));
  shape.tableFirst = true; // a table between them is passed over
  ASSERT_EQ(readBytes(fitsmaker::image(shape), &im, &message), 0) << message;
  EXPECT_EQ(im.hdu, 3);
  EXPECT_FLOAT_EQ(im.at(3, 2), pattern(7, 1, 3, 2));
}

TEST(FitsRead, TheHeaderGivesSaturationGainBoresightAndItsCards) {
  ImageSpec shape = patterned(16, 1, 32768, 1000);
  shape.cards = {{"SATURATE", 50000.0},
                 {"GAIN", 2.5},
                 {"BSIGHTX", 10.5},
                 {"BSIGHTY", 3.0},
                 {"CTYPE1", std::string("RA---TAN")}};
  Image im;
  std::string message;
  ASSERT_EQ(readBytes(fitsmaker::image(shape), &im, &message), 0) << message;
  EXPECT_EQ(im.saturation, 50000);
  EXPECT_EQ(im.gain, 2.5);
  ASSERT_TRUE(im.boresight.has_value());
  // FITS counts the first pixel's centre as 1, 1; the image as 0, 0.
  EXPECT_DOUBLE_EQ(im.boresight->x, 9.5);
  EXPECT_DOUBLE_EQ(im.boresight->y, 2.0);
  EXPECT_EQ(im.header.size() % 80, 0u);
  EXPECT_NE(im.header.find("CTYPE1  = 'RA---TAN'"), std::string::npos);

  shape.cards = {{"BSIGHTX", 10.5}, {"GAIN", -1.0}}; // one half of the boresight; no gain
  ASSERT_EQ(readBytes(fitsmaker::image(shape), &im, &message), 0) << message;
  EXPECT_FALSE(im.boresight.has_value());
  EXPECT_TRUE(std::isnan(im.gain));
}

TEST(FitsRead, AGzipFileIsInflatedWhateverItsName) {
  const ImageSpec shape = patterned(16, 1, 32768, 40000);
  const std::string plain = fitsmaker::image(shape);
  const std::string dir = testenv::freshDir("gzip");
  // Two members one after the other, as `cat a.gz b.gz` makes, are one file.
  const std::string half = plain.substr(0, plain.size() / 2);
  const std::string twoMembers = fitsmaker::gzip(half) + fitsmaker::gzip(plain.substr(half.size()));
  for (const auto& [name, bytes] : {std::pair{std::string("a.fits.gz"), fitsmaker::gzip(plain)},
                                    std::pair{std::string("b.fits"), fitsmaker::gzip(plain)},
                                    std::pair{std::string("c.fits.gz"), twoMembers}}) {
    SCOPED_TRACE(name);
    Image im;
    std::string message;
    ASSERT_EQ(readFitsFile(fitsmaker::writeTo(dir, name, bytes), &im, &message), 0) << message;
    EXPECT_TRUE(im.gzipped);
    EXPECT_FLOAT_EQ(im.at(7, 5), pattern(40000, 1, 7, 5));
  }
}

TEST(FitsRead, BadFilesGiveTheirOwnMessageAndNoImage) {
  const std::string good = fitsmaker::image(patterned(16, 1, 0, 0)); // 2 blocks
  ImageSpec cube = patterned(-32, 1, 0, 0);
  cube.moreAxes = {3};
  std::string noise(5000, '\0');
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<char>(i * 7919 % 251);
  const std::string gz = fitsmaker::gzip(fitsmaker::image(patterned(-32, 1, 0, 0)));
  // A table whose row width is no number: cfitsio 4.2 would go on with an uninitialised width
  // and allocate by it.
  std::string badTable = fitsmaker::tablesOnly(true);
  badTable.replace(badTable.find("NAXIS1  =", 2880) + 10, 20, "           AZP     4");
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
    const char* says;
  };
  const Case cases[] = {
      {"empty", "", kNotFits, "is not a FITS file: it is empty"},
      {"text", "hello, this is not an image\n", kNotFits, "is not a FITS file"},
      {"noise", noise, kNotFits, "is not a FITS file"},
      {"header cut", good.substr(0, 1000), kTruncated, "frame.fits is truncated"},
      {"data cut", good.substr(0, 2880 + 40), kTruncated, "its image needs 2976 bytes"},
      {"tables only", fitsmaker::tablesOnly(true), kNoImage, "holds tables and no image"},
      {"empty primary", fitsmaker::tablesOnly(false), kNoImage, "its primary header has no data"},
      {"one axis",
       handHeader({"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 1", "NAXIS1  = 8"}) +
           std::string(2880, '\0'),
       kNoImage, "one-dimensional"},
      {"cube", fitsmaker::image(cube), kNoImage, "a cube of 3 planes"},
      {"zero width",
       handHeader({"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 0", "NAXIS2  = 5"}),
       kNoImage, "an empty image"},
      {"too many pixels",
       handHeader(
           {"SIMPLE  = T", "BITPIX  = 16", "NAXIS   = 2", "NAXIS1  = 10000", "NAXIS2  = 10000"}),
       kTooLarge, "10000 x 10000 pixels, more than the limit of 64 Mpixel"},
      {"damaged second HDU", fitsmaker::tablesOnly(false) + std::string(2880, 'x'), kNotFits,
       "HDU 2 is damaged: it does not begin with XTENSION"},
      {"table width no number", badTable, kNotFits,
       "HDU 2 is damaged: its NAXIS1 is not a whole number"},
      {"damaged gzip", gz.substr(0, 10) + std::string(200, '\x55'), kNotFits,
       "is a damaged gzip file"},
      {"cut gzip", gz.substr(0, gz.size() / 2), kTruncated, "the gzip data end early"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image im;
    im.width = -1; // untouched on failure
    std::string message;
    EXPECT_EQ(readBytes(c.bytes, &im, &message), c.code);
    EXPECT_NE(message.find("frame.fits"), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(im.width, -1);
  }
}

TEST(FitsReadDeathTest, AFileOfNoWholeNumberOfBlocksIsReadWithoutTouchingAByteBeyondIt) {
  // cfitsio reads memory in blocks of 2880 bytes. A frame whose writer left out the padding of
  // its last block, and a header cut inside a block, end inside one; each is read in a child
  // process that would die of a read past its end.
  std::string unpadded = fitsmaker::image(patterned(16, 1, 0, 0));
  unpadded.resize(2880 + 8 * 6 * 2); // the header, then the data and nothing after them
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  const Case cases[] = {{"unpadded data", unpadded, 0},
                        {"header cut", unpadded.substr(0, 1000), kTruncated},
                        {"noise", std::string(4000, 'x'), kNotFits}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GuardedBytes g(c.bytes);
    EXPECT_EXIT(
        {
          Image im;
          std::string message;
          const int32_t code = readFitsBytes(g.data(), g.size(), "frame.fits", &im, &message);
          const bool read = code != 0 || im.at(7, 5) == pattern(0, 1, 7, 5);
          std::_Exit(code == c.code && read ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(FitsRead, TheLimitsRefuseBeforeTheBytesAreRead) {
  const std::string dir = testenv::freshDir("limits");
  // A file of 513 MB that takes no room: refused by its size alone.
  const std::string big = dir + "/big.fits";
  {
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (513LL << 20)), 0);
    ::close(fd);
  }
  Image im;
  std::string message;
  EXPECT_EQ(readFitsFile(big, &im, &message), kTooLarge);
  EXPECT_EQ(message, big + " is larger than 512 MB");

  // A small file that inflates without end stops at the limit (here made small: the mechanism
  // is the one the 512 MB limit uses).
  const std::string zeros = fitsmaker::gzip(std::string(1 << 20, '\0'), 9);
  std::string bomb;
  for (int i = 0; i < 8; ++i)
    bomb += zeros;
  ASSERT_LT(bomb.size(), 64u * 1024);
  EXPECT_EQ(readBytes(bomb, &im, &message, {4 << 20, kMaxPixels}), kTooLarge);
  EXPECT_EQ(message, "frame.fits inflates to more than 4 MB");
  // The pixel limit holds before any pixel is read.
  EXPECT_EQ(readBytes(fitsmaker::image(patterned(16, 1, 0, 0)), &im, &message, {kMaxFileBytes, 47}),
            kTooLarge);
  EXPECT_EQ(message, "frame.fits is 8 x 6 pixels, more than the limit of 47 pixels");
}

TEST(FitsRead, NoLinkIsFollowedNoPipeBlocksAndOnlyARegularFileIsRead) {
  const std::string dir = testenv::freshDir("open");
  const std::string frame =
      fitsmaker::writeTo(dir, "frame.fits", fitsmaker::image(patterned(16, 1, 0, 0)));
  ASSERT_EQ(::symlink(frame.c_str(), (dir + "/link.fits").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "/pipe.fits").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.fits").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {dir + "/link.fits", dir + "/link.fits is a symbolic link: not opened"},
      {dir + "/pipe.fits", dir + "/pipe.fits is a named pipe, not a regular file"},
      {dir + "/folder.fits", dir + "/folder.fits is a folder, not a regular file"},
      {dir + "/missing.fits", dir + "/missing.fits: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // On a thread of its own: a read that blocked would fail the test, not hang the suite.
    auto result = std::make_shared<std::promise<std::pair<int32_t, std::string>>>();
    auto done = result->get_future();
    std::thread([result, path = c.path] {
      Image im;
      std::string message;
      const int32_t code = readFitsFile(path, &im, &message);
      result->set_value({code, message});
    }).detach();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const auto [code, message] = done.get();
    EXPECT_EQ(code, kCannotOpen);
    EXPECT_EQ(message, c.message);
  }
  Image im;
  std::string message;
  EXPECT_EQ(readFitsFile(frame, &im, &message), 0) << message;
}
