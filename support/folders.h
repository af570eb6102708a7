#pragma once
// The folder layout of the two set-ups and the small file and system operations of start-up.
#include <cstdint>
#include <string>

// The shared root: $SKYJOGGER_SHARED_ROOT if set, else the build setting (by default
// "/var/lib/skyjogger").
std::string YsharedRoot();
// $HOME, else the password database's home folder.
std::string YhomeFolder();
// The login name of the effective user.
std::string YloginName();
// The user's data folder, which holds the per-user application folder: $XDG_DATA_HOME,
// default ~/.local/share.
std::string YuserAppSupportFolder();
// The user's state folder (parent of Logs/): $XDG_STATE_HOME, default ~/.local/state.
std::string YuserLibraryFolder();
// The user's configuration folder, which holds the per-user defaults file: $XDG_CONFIG_HOME,
// default ~/.config.
std::string YuserConfigFolder();

// Creates the shared tree (Preferences, Application Support/EXE, Logs/EXE) with 0777 folders;
// true when all three leaf folders exist afterwards.
bool YsharedSetup();
// The application folder of the set-up, created when missing (a failed creation is ignored).
// Shared: <shared root>/Application Support/EXE, made 0777 with its parents. Per-user: the XDG
// data folder (made first, 0700, when missing) with EXE, made with default permissions; the
// home folder with EXE when the data folder cannot exist. Also stored through out if given.
std::string YappSupportFolder(std::string* out, bool shared);
// <shared root>/Logs, without EXE; creates nothing.
std::string YsharedLogsFolder();
bool YfileReadable(const char* path);
// Never overwrites: false when the source is missing or anything exists at the target. A regular
// file is copied with its mode through YinstallFile (safefile.h); a link as a link, a folder with
// what it holds.
bool YcopyFile(const char* source, const char* target);
// Mode owner*64 + group*8 + others, exactly, whatever the umask; set on the descriptor of a
// regular file with no other hard link (YsetModeOf), never through a link.
bool YsetPermissions(const char* path, unsigned owner, unsigned group, unsigned others);
// Creates a folder with exactly the given mode (umask ignored); with intermediates also its
// missing parents (given the same mode) and success when it exists already. A negative mode
// gives the platform's default permissions (0777 less the umask). A folder that exists keeps its
// mode, and below the shared root no link is followed (YmakeFolder, safefile.h).
bool YcreateFolder(const std::string& path, bool intermediates, int mode);
void YosVersion(int32_t* major, int32_t* minor, int32_t* patch);
// No App Nap here: nothing to switch off, so always true.
bool YdisableAppNap();
