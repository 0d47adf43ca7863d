// The least a Win32 program can do for a safe rewrite of a store: the Windows
// benchmark rows' peer for `Quillory -t x -s tag`.
//   minimal_store FILE LINE
// Reads FILE, writes it with LINE and CR LF after it to FILE.tmp, flushes
// that to the disk and moves it over FILE.
#include <windows.h>

#include <string>

namespace {

std::wstring Widened(const char* text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    return wide;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const std::wstring path = Widened(argv[1]);
    const std::wstring temporary = path + L".tmp";
    HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return 1;
    }
    LARGE_INTEGER size;
    GetFileSizeEx(in, &size);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD done = 0;
    const bool read = bytes.empty() || (ReadFile(in, &bytes[0], static_cast<DWORD>(bytes.size()),
                                                 &done, nullptr) &&
                                        done == bytes.size());
    CloseHandle(in);
    if (!read) {
        return 1;
    }
    bytes += argv[2];
    bytes += "\r\n";
    HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const bool written = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                                   nullptr) &&
                         done == bytes.size() && FlushFileBuffers(out);
    CloseHandle(out);
    if (!written || !MoveFileExW(temporary.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 1;
    }
    return 0;
}
