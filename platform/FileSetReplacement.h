#pragma once

#include "FileReplacement.h"

#include <memory>
#include <span>
#include <string>

namespace platform {

// Commits several replacements as one: either every new file takes its place, or, when one of them
// fails, each file it had replaced is given back its old version (and one that did not exist before is
// removed again), so a set of files that belong together is never left half old and half new.
//
// The old versions are kept under a hidden hard link beside each file until every commit is done; on a
// file system without hard links the old file is moved aside instead, and briefly missing. False with
// `error` set on failure; every temporary file is gone either way. Threading: as FileReplacement.
bool CommitTogether(std::span<const std::unique_ptr<FileReplacement>> files, std::string& error);

} // namespace platform
