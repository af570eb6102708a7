#pragma once
// A whole file read into memory the way every image file is opened here: the last component
// of the path is never followed if it is a symbolic link, only a regular file is read (a named
// pipe, a device or a folder is refused without blocking), and nothing above a limit is read.
// This is the one place where the acquisition core opens a file; the image is then handed to
// cfitsio from memory, so cfitsio never opens a path itself.
//
// Plain functions; any thread; nothing is kept between calls.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "LargeBlocks.h"

namespace acquire {

// Which file and which version of it: the same stamp twice means the same bytes, unless a
// writer changed them within the clock's resolution without changing the size.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t size = -1;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

struct FileBytes {
  LargeBytes data;
  size_t size = 0;
  FileStamp stamp; // of the descriptor that was read, after the read
  // False when the file changed while it was read (its size or time moved, or it held more or
  // fewer bytes than its size said): a writer is still at it.
  bool steady = false;
};

// The stamp of what fstat or fstatat found.
FileStamp stampOf(const struct stat& st);

// Reads the file at path whole. 0, or kCannotOpen / kTooLarge with a message that names the
// path and what was found there ("... is a symbolic link: not opened", "... is a named pipe,
// not a regular file", "... is larger than 512 MB").
int32_t readFileBytes(const std::string& path, int64_t limit, FileBytes* out, std::string* message);

// "512 MB", "64 kB", "100 bytes": a limit as a message says it.
std::string sizeText(int64_t bytes);

} // namespace acquire
