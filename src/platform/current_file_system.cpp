#include "platform/file_system.h"

namespace Platform {

namespace {
FileSystem* installed = nullptr;
}  // namespace

FileSystem& CurrentFileSystem() { return installed != nullptr ? *installed : SystemFileSystem(); }

void SetFileSystemForTesting(FileSystem* fileSystem) { installed = fileSystem; }

}  // namespace Platform
