#pragma once
// The one folder that only this user can reach. The single-instance lock,
// the hand-off socket of a second start, the preview copies and the files
// offered by a drag all live in it, so that another user on the machine can
// neither take the lock first, nor plant a link or a socket there, nor read
// what is previewed.

#include <filesystem>
#include <optional>

namespace vx::shell {

// The program's folder below $XDG_RUNTIME_DIR when that is a real folder of
// this user that nobody else may write in; otherwise below $XDG_CACHE_HOME
// (~/.cache when unset). Created with mode 0700 when missing. Nothing when
// neither candidate can be made private (a link, not a folder, another
// user's folder).
std::optional<std::filesystem::path> privateFolder();

// True when `folder` is a usable $XDG_RUNTIME_DIR: an absolute path to a real
// folder (not a link) owned by this user, not writable by group or others.
bool usableRuntimeFolder(const std::filesystem::path& folder);

// Creates `folder` with mode 0700 when missing (its parent must exist) and
// checks it: a real folder, not a link, owned by this user. A folder of this
// user with wider permissions is narrowed to 0700. False when it cannot be
// made private.
bool makePrivateFolder(const std::filesystem::path& folder);

}  // namespace vx::shell
