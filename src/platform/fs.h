#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

// Files and folders: the per-user configuration folder, folder creation, whole-file reads and
// crash-safe whole-file writes. Paths are UTF-8 strings.
namespace platform::fs {

// The operating system's per-user configuration folder: on Linux $XDG_CONFIG_HOME when it is not
// empty, else $HOME/.config; on macOS $HOME/Library/Application Support; on Windows %AppData%.
// Fails when the variables it needs are unset or empty.
std::pair<std::string, Error> UserConfigDir();

// Joins two path parts with the platform's separator and cleans the result (doubled separators,
// "." and ".." removed); an empty part is left out, so Join("", "a") is "a".
std::string Join(std::string_view dir, std::string_view name);

// Creates `path` and any missing parents with `mode` (before the file-creation mask). An
// existing folder is left alone.
Error MakeDirs(const std::string& path, unsigned mode);

// True when `path` names something that exists (a file, a folder, anything that can be stat'ed).
bool Exists(const std::string& path);

// Reads a whole file. Fails for a folder.
std::pair<std::string, Error> ReadFile(const std::string& path);

// Replaces the contents of `path` with `data` so that a crash leaves either the old or the new
// contents, never a torn file: the data goes to a temporary file in the same folder, which is
// flushed to disk and renamed over `path`. An existing file keeps its permissions; a new one gets
// `mode` less the file-creation mask. Fails, touching nothing, where opening `path` itself for
// writing would fail (a folder of that name, a read-only file). An existing file in a folder that
// takes no new entries is rewritten in place, without that guarantee.
Error WriteFile(const std::string& path, std::string_view data, unsigned mode);

}  // namespace platform::fs
