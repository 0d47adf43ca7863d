#include "platform/crash_guard.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/procfs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

#if defined(__x86_64__)
#include <asm/prctl.h>
#include <sys/user.h>
#endif

#include "platform/dump_pile.h"

namespace Platform {

struct CrashContext {
    int signal;
    const siginfo_t* info;
    const ucontext_t* context;
};

namespace {

// Everything below runs inside a signal handler, or in a terminate handler
// after the heap may have failed: no allocation, no stdio, no locks. Working
// storage is static and untouched until a crash.

constexpr int kGuardedSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kGuardedCount = sizeof(kGuardedSignals) / sizeof(kGuardedSignals[0]);

struct sigaction previousActions[kGuardedCount];
stack_t previousStack;
std::terminate_handler previousTerminate = nullptr;
CrashCallback crashCallback = nullptr;
std::atomic<bool> crashTaken{false};
long pageSize = 4096;

// A stack overflow arrives with no stack left: the handler runs on its own.
alignas(16) unsigned char alternateStack[128 * 1024];

void RestorePreviousAction(int signal) {
    for (int i = 0; i < kGuardedCount; ++i) {
        if (kGuardedSignals[i] == signal) {
            sigaction(signal, &previousActions[i], nullptr);
        }
    }
}

// Only the first crash is reported: the abort that follows a terminate
// handler, or a second thread's fault, finds the dump already written.
void ReportOnce(const CrashContext& context) {
    if (crashTaken.exchange(true)) {
        return;
    }
    const CrashCallback callback = crashCallback;
    if (callback != nullptr) {
        callback(context);
    }
}

void OnSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const CrashContext crash{signal, info, static_cast<const ucontext_t*>(context)};
    ReportOnce(crash);
    RestorePreviousAction(signal);
    errno = savedErrno;
    // A fault comes back under the restored action when the instruction runs
    // again; a signal that was sent (kill, raise, abort) has to be sent again.
    // It stays blocked, and so pending, until this handler returns.
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
}

void OnTerminate() {
    if (!crashTaken.load()) {
        static ucontext_t here;
        static siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = SIGABRT;
        info.si_code = SI_TKILL;
        getcontext(&here);
        const CrashContext crash{SIGABRT, &info, &here};
        ReportOnce(crash);
    }
    // The runtime's own handler says what was thrown and aborts.
    const std::terminate_handler next = previousTerminate;
    std::set_terminate(next);
    if (next != nullptr) {
        next();
    }
    std::abort();
}

// --- time ---

// Days since 1970-01-01 to a proleptic Gregorian date, in 400-year eras.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    days += 719468;  // shift the epoch to 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // March is 0
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// --- paths ---

constexpr std::size_t kPathCapacity = 4096;
char folderPath[kPathCapacity];

// Copies a path as it is: "\" is a character of a name here, like any other.
bool CopyPath(const char* source, char* target) {
    std::size_t n = 0;
    for (; source[n] != '\0'; ++n) {
        if (n + 1 >= kPathCapacity) {
            return false;
        }
        target[n] = source[n];
    }
    target[n] = '\0';
    return n > 0;
}

// Makes the folder and its missing parents with mode 0700 and opens it, but
// only a real folder (no symbolic link) that belongs to this user: the
// temporary folder is shared, and the dump holds everything in memory.
int OpenDumpFolder(const char* utf8Folder) {
    if (!CopyPath(utf8Folder, folderPath)) {
        return -1;
    }
    for (char* p = folderPath + 1; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '\0';
            mkdir(folderPath, 0700);
            *p = '/';
        }
    }
    mkdir(folderPath, 0700);
    const int folder = open(folderPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        return -1;
    }
    struct stat status;
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
        close(folder);
        return -1;
    }
    // A folder of ours that others may enter or write (made by hand, or under
    // another umask) becomes private before anything goes into it.
    if ((status.st_mode & 077) != 0 && fchmod(folder, 0700) != 0) {
        close(folder);
        return -1;
    }
    return folder;
}

// Removes the earlier dumps beyond the newest ones kept: only regular files
// named as this program's dumps, unlinked by name within the folder (a link
// goes, never what it points to). getdents64 and unlinkat are plain system
// calls, safe while the crash is handled.
void RemoveSurplusDumps(int folder, const char* fileName, int stampAt, int stampLength) {
    DumpPile pile(fileName, stampAt, stampLength);
    alignas(struct dirent64) static char entries[8192];
    for (int pass = 0; pass < 2; ++pass) {
        if (lseek(folder, 0, SEEK_SET) != 0) {
            return;
        }
        for (;;) {
            const long got = syscall(SYS_getdents64, folder, entries, sizeof entries);
            if (got <= 0) {
                break;
            }
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
                at += entry->d_reclen;
                struct stat status;
                const bool isFile =
                    entry->d_type == DT_REG ||
                    (entry->d_type == DT_UNKNOWN &&
                     fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISREG(status.st_mode));
                if (!isFile) {
                    continue;
                }
                if (pass == 0) {
                    pile.Count(entry->d_name);
                } else if (pile.IsSurplus(entry->d_name)) {
                    unlinkat(folder, entry->d_name, 0);
                }
            }
        }
    }
}

// --- the core file ---

// Writes go straight to the system call: the sanitizers check buffers passed
// to write(), and a dump reads memory that they keep poisoned on purpose.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const long n = syscall(SYS_write, fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies one stretch of memory into the file. A page the system cannot read
// (a file mapping beyond the end of its file) is left as a hole of zeros.
bool WriteMemory(int fd, std::uintptr_t start, std::uintptr_t size) {
    constexpr std::uintptr_t kChunk = 1 << 20;
    std::uintptr_t done = 0;
    while (done < size) {
        const std::uintptr_t want = size - done < kChunk ? size - done : kChunk;
        const long n = syscall(SYS_write, fd, reinterpret_cast<const void*>(start + done), want);
        if (n > 0) {
            done += static_cast<std::uintptr_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EFAULT) {
            const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
            const std::uintptr_t skip = page - ((start + done) % page);
            const std::uintptr_t step = skip < size - done ? skip : size - done;
            if (lseek(fd, static_cast<off_t>(step), SEEK_CUR) < 0) {
                return false;
            }
            done += step;
            continue;
        }
        return false;  // a full disk, say: the dump stays as far as it got
    }
    return true;
}

constexpr std::size_t kReadCapacity = 1 << 20;
char mapsText[kReadCapacity];

// Reads a whole /proc file into buffer, keeping only complete lines when it
// does not fit; returns the length (no terminator is counted).
std::size_t ReadProcFile(const char* path, char* buffer, std::size_t capacity, bool wholeLines) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::size_t length = 0;
    while (length + 1 < capacity) {
        const ssize_t n = read(fd, buffer + length, capacity - 1 - length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    close(fd);
    if (wholeLines) {
        while (length > 0 && buffer[length - 1] != '\n') {
            --length;
        }
    }
    buffer[length] = '\0';
    return length;
}

struct Mapping {
    std::uintptr_t start;
    std::uintptr_t end;
    std::uint64_t fileOffset;
    std::uint32_t flags;  // PF_R, PF_W, PF_X
    bool dumped;
    const char* file;  // the mapped file's path, or nullptr
};

// A process with more mappings than this keeps only the first ones.
constexpr int kMaxMappings = 8192;
Mapping mappings[kMaxMappings];

std::uint64_t ParseHex(const char*& p) {
    std::uint64_t value = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            value = value * 16 + static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
        } else {
            return value;
        }
    }
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Kernel pages that fault or lie when read, and devices, whose reads can
// change them, are described but not copied.
bool IsCopied(const char* name, bool readable) {
    if (!readable) {
        return false;
    }
    if (std::strcmp(name, "[vvar]") == 0 || std::strcmp(name, "[vvar_vclock]") == 0 ||
        std::strcmp(name, "[vsyscall]") == 0) {
        return false;
    }
    if (StartsWith(name, "/dev/")) {
        return StartsWith(name, "/dev/zero") || StartsWith(name, "/dev/shm/");
    }
    return true;
}

// Lines of /proc/self/maps: "start-end perms offset dev inode   path".
int ReadMappings() {
    const std::size_t length = ReadProcFile("/proc/self/maps", mapsText, kReadCapacity, true);
    int count = 0;
    char* line = mapsText;
    while (line < mapsText + length && count < kMaxMappings) {
        char* lineEnd = std::strchr(line, '\n');
        *lineEnd = '\0';
        const char* p = line;
        Mapping& m = mappings[count];
        m.start = static_cast<std::uintptr_t>(ParseHex(p));
        ++p;  // '-'
        m.end = static_cast<std::uintptr_t>(ParseHex(p));
        ++p;  // ' '
        const bool readable = p[0] == 'r';
        m.flags = (readable ? PF_R : 0u) | (p[1] == 'w' ? PF_W : 0u) | (p[2] == 'x' ? PF_X : 0u);
        p += 5;
        m.fileOffset = ParseHex(p);
        for (int field = 0; field < 2; ++field) {  // device, inode
            while (*p == ' ') ++p;
            while (*p != ' ' && *p != '\0') ++p;
        }
        while (*p == ' ') ++p;
        m.file = *p == '/' ? p : nullptr;
        m.dumped = IsCopied(p, readable);
        ++count;
        line = lineEnd + 1;
    }
    return count;
}

struct Segment {
    std::uintptr_t start;
    std::uintptr_t size;
    std::uint32_t flags;
    bool copied;
};

// Room for every mapping and for the stretches of the large sparse ones.
constexpr int kMaxSegments = 16384;
Segment segments[kMaxSegments];
unsigned char residency[1 << 16];

// Mappings up to this size are copied whole; larger ones (a sanitizer's
// shadow, a reserved arena) are copied only where pages exist.
constexpr std::uintptr_t kDenseLimit = std::uintptr_t{64} << 20;

bool AddSegment(int& count, std::uintptr_t start, std::uintptr_t size, std::uint32_t flags,
                bool copied) {
    if (count >= kMaxSegments) {
        return false;
    }
    segments[count++] = Segment{start, size, flags, copied};
    return true;
}

constexpr std::uintptr_t kSkipBlock = 64;

bool NoneResident(const unsigned char* flags) {
    std::uint64_t any = 0;
    for (std::uintptr_t i = 0; i < kSkipBlock; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, flags + i, sizeof word);
        any |= word;
    }
    return any == 0;
}

// The resident stretches of a large mapping, one segment each; neighbours
// closer than a megabyte join so that the count stays small.
void AddResidentStretches(int& count, const Mapping& m) {
    const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t gapPages = (std::uintptr_t{1} << 20) / page;
    std::uintptr_t runStart = 0;
    std::uintptr_t runEnd = 0;  // 0: no open run
    for (std::uintptr_t chunk = m.start; chunk < m.end;) {
        const std::uintptr_t pages = (m.end - chunk) / page < sizeof residency
                                         ? (m.end - chunk) / page
                                         : sizeof residency;
        if (mincore(reinterpret_cast<void*>(chunk), pages * page, residency) != 0) {
            break;
        }
        for (std::uintptr_t i = 0; i < pages; ++i) {
            // A sanitizer's shadow is billions of absent pages: skip them a
            // block at a time.
            if (i % kSkipBlock == 0 && i + kSkipBlock <= pages && NoneResident(residency + i)) {
                i += kSkipBlock - 1;
                continue;
            }
            if ((residency[i] & 1) == 0) {
                continue;
            }
            const std::uintptr_t at = chunk + i * page;
            if (runEnd != 0 && at - runEnd < gapPages * page) {
                runEnd = at + page;
                continue;
            }
            if (runEnd != 0 && !AddSegment(count, runStart, runEnd - runStart, m.flags, true)) {
                return;
            }
            runStart = at;
            runEnd = at + page;
        }
        chunk += pages * page;
    }
    if (runEnd != 0) {
        AddSegment(count, runStart, runEnd - runStart, m.flags, true);
    }
}

int CollectSegments(int mappingCount) {
    int count = 0;
    for (int i = 0; i < mappingCount; ++i) {
        const Mapping& m = mappings[i];
        const std::uintptr_t size = m.end - m.start;
        if (m.dumped && size > kDenseLimit) {
            AddResidentStretches(count, m);
        } else if (!AddSegment(count, m.start, size, m.flags, m.dumped)) {
            break;
        }
    }
    return count;
}

// --- notes ---

constexpr std::size_t kNoteCapacity = kReadCapacity + kMaxMappings * 24 + (64 << 10);
unsigned char notes[kNoteCapacity];
std::size_t notesLength = 0;
char auxv[16 << 10];
char commandLine[4096];

std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Starts a note of the given type and descriptor size; returns where its
// descriptor goes, or nullptr when it does not fit.
unsigned char* BeginNote(std::uint32_t type, std::size_t descSize) {
    static const char kName[] = "CORE";
    const std::size_t total = sizeof(Elf64_Nhdr) + Align4(sizeof kName) + Align4(descSize);
    if (notesLength + total > kNoteCapacity) {
        return nullptr;
    }
    unsigned char* at = notes + notesLength;
    std::memset(at, 0, total);
    Elf64_Nhdr header;
    header.n_namesz = sizeof kName;
    header.n_descsz = static_cast<Elf64_Word>(descSize);
    header.n_type = type;
    std::memcpy(at, &header, sizeof header);
    std::memcpy(at + sizeof header, kName, sizeof kName);
    notesLength += total;
    return at + sizeof header + Align4(sizeof kName);
}

void AddNote(std::uint32_t type, const void* desc, std::size_t size) {
    unsigned char* at = BeginNote(type, size);
    if (at != nullptr) {
        std::memcpy(at, desc, size);
    }
}

// The registers as the kernel's own core files lay them out.
bool FillRegisters(const ucontext_t* context, elf_gregset_t& registers) {
#if defined(__x86_64__)
    const greg_t* g = context->uc_mcontext.gregs;
    struct user_regs_struct r;
    std::memset(&r, 0, sizeof r);
    r.r15 = static_cast<unsigned long long>(g[REG_R15]);
    r.r14 = static_cast<unsigned long long>(g[REG_R14]);
    r.r13 = static_cast<unsigned long long>(g[REG_R13]);
    r.r12 = static_cast<unsigned long long>(g[REG_R12]);
    r.rbp = static_cast<unsigned long long>(g[REG_RBP]);
    r.rbx = static_cast<unsigned long long>(g[REG_RBX]);
    r.r11 = static_cast<unsigned long long>(g[REG_R11]);
    r.r10 = static_cast<unsigned long long>(g[REG_R10]);
    r.r9 = static_cast<unsigned long long>(g[REG_R9]);
    r.r8 = static_cast<unsigned long long>(g[REG_R8]);
    r.rax = static_cast<unsigned long long>(g[REG_RAX]);
    r.rcx = static_cast<unsigned long long>(g[REG_RCX]);
    r.rdx = static_cast<unsigned long long>(g[REG_RDX]);
    r.rsi = static_cast<unsigned long long>(g[REG_RSI]);
    r.rdi = static_cast<unsigned long long>(g[REG_RDI]);
    r.orig_rax = ~0ull;  // not inside a system call
    r.rip = static_cast<unsigned long long>(g[REG_RIP]);
    r.cs = static_cast<unsigned long long>(g[REG_CSGSFS]) & 0xffff;
    r.eflags = static_cast<unsigned long long>(g[REG_EFL]);
    r.rsp = static_cast<unsigned long long>(g[REG_RSP]);
    r.ss = 0x2b;  // the user data segment of x86-64 Linux
    unsigned long fsBase = 0;
    if (syscall(SYS_arch_prctl, ARCH_GET_FS, &fsBase) == 0) {
        r.fs_base = fsBase;  // thread-local storage
    }
    static_assert(sizeof r == sizeof registers, "register set layout");
    std::memcpy(&registers, &r, sizeof r);
    return true;
#else
    (void)context;
    (void)registers;
    return false;
#endif
}

void AddProcessStatus(const CrashContext& crash) {
    static struct elf_prstatus status;
    std::memset(&status, 0, sizeof status);
    status.pr_info.si_signo = crash.signal;
    status.pr_info.si_code = crash.info != nullptr ? crash.info->si_code : 0;
    status.pr_cursig = static_cast<short>(crash.signal);
    status.pr_pid = static_cast<pid_t>(syscall(SYS_gettid));
    status.pr_ppid = getppid();
    status.pr_pgrp = getpgrp();
    FillRegisters(crash.context, status.pr_reg);
    status.pr_fpvalid = 0;
#if defined(__x86_64__)
    status.pr_fpvalid = crash.context->uc_mcontext.fpregs != nullptr ? 1 : 0;
#endif
    AddNote(NT_PRSTATUS, &status, sizeof status);
}

void AddProcessInfo() {
    static struct elf_prpsinfo info;
    std::memset(&info, 0, sizeof info);
    info.pr_sname = 'R';
    info.pr_uid = getuid();
    info.pr_gid = getgid();
    info.pr_pid = getpid();
    info.pr_ppid = getppid();
    info.pr_pgrp = getpgrp();
    const std::size_t length =
        ReadProcFile("/proc/self/cmdline", commandLine, sizeof commandLine, false);
    const char* base = commandLine;
    for (const char* p = commandLine; *p != '\0'; ++p) {
        if (*p == '/') base = p + 1;
    }
    for (std::size_t i = 0; base[i] != '\0' && i + 1 < sizeof info.pr_fname; ++i) {
        info.pr_fname[i] = base[i];
    }
    for (std::size_t i = 0; i < length && i + 1 < sizeof info.pr_psargs; ++i) {
        info.pr_psargs[i] = commandLine[i] == '\0' ? ' ' : commandLine[i];
    }
    AddNote(NT_PRPSINFO, &info, sizeof info);
}

// NT_FILE: count, page size, then (start, end, page offset) for each mapped
// file, then their paths; the debugger finds the program and libraries by it.
void AddMappedFiles(int mappingCount) {
    std::size_t files = 0;
    std::size_t namesSize = 0;
    for (int i = 0; i < mappingCount; ++i) {
        if (mappings[i].file != nullptr) {
            ++files;
            namesSize += std::strlen(mappings[i].file) + 1;
        }
    }
    const std::size_t size = 2 * 8 + files * 3 * 8 + namesSize;
    unsigned char* at = BeginNote(NT_FILE, size);
    if (at == nullptr) {
        return;
    }
    const std::uint64_t header[2] = {files, static_cast<std::uint64_t>(pageSize)};
    std::memcpy(at, header, sizeof header);
    unsigned char* entry = at + sizeof header;
    char* name = reinterpret_cast<char*>(entry + files * 3 * 8);
    for (int i = 0; i < mappingCount; ++i) {
        const Mapping& m = mappings[i];
        if (m.file == nullptr) {
            continue;
        }
        const std::uint64_t triple[3] = {m.start, m.end,
                                         m.fileOffset / static_cast<std::uint64_t>(pageSize)};
        std::memcpy(entry, triple, sizeof triple);
        entry += sizeof triple;
        const std::size_t n = std::strlen(m.file) + 1;
        std::memcpy(name, m.file, n);
        name += n;
    }
}

void BuildNotes(const CrashContext& crash, int mappingCount) {
    notesLength = 0;
    AddProcessStatus(crash);
    AddProcessInfo();
    if (crash.info != nullptr) {
        AddNote(NT_SIGINFO, crash.info, sizeof *crash.info);
    }
    const std::size_t auxvLength = ReadProcFile("/proc/self/auxv", auxv, sizeof auxv, false);
    if (auxvLength > 0) {
        AddNote(NT_AUXV, auxv, auxvLength);
    }
    AddMappedFiles(mappingCount);
#if defined(__x86_64__)
    if (crash.context->uc_mcontext.fpregs != nullptr) {
        AddNote(NT_FPREGSET, crash.context->uc_mcontext.fpregs,
                sizeof *crash.context->uc_mcontext.fpregs);
    }
#endif
}

Elf64_Phdr programHeaders[kMaxSegments + 1];

bool WriteCore(int fd, const CrashContext& crash) {
#if !defined(__x86_64__)
    // The register layout is known for x86-64 only; a core without the
    // crashing thread's registers would not show where it crashed.
    (void)fd;
    (void)crash;
    return false;
#else
    const int mappingCount = ReadMappings();
    const int segmentCount = CollectSegments(mappingCount);
    BuildNotes(crash, mappingCount);

    const std::size_t headersSize =
        sizeof(Elf64_Ehdr) + static_cast<std::size_t>(segmentCount + 1) * sizeof(Elf64_Phdr);
    const std::uint64_t page = static_cast<std::uint64_t>(pageSize);
    std::uint64_t offset = (headersSize + notesLength + page - 1) / page * page;

    Elf64_Phdr& note = programHeaders[0];
    std::memset(&note, 0, sizeof note);
    note.p_type = PT_NOTE;
    note.p_offset = headersSize;
    note.p_filesz = notesLength;
    for (int i = 0; i < segmentCount; ++i) {
        const Segment& s = segments[i];
        Elf64_Phdr& h = programHeaders[i + 1];
        std::memset(&h, 0, sizeof h);
        h.p_type = PT_LOAD;
        h.p_flags = s.flags;
        h.p_offset = offset;
        h.p_vaddr = s.start;
        h.p_memsz = s.size;
        h.p_filesz = s.copied ? s.size : 0;
        h.p_align = page;
        offset += h.p_filesz;
    }

    Elf64_Ehdr header;
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_CORE;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(segmentCount + 1);

    if (!WriteAll(fd, &header, sizeof header) ||
        !WriteAll(fd, programHeaders,
                  static_cast<std::size_t>(segmentCount + 1) * sizeof(Elf64_Phdr)) ||
        !WriteAll(fd, notes, notesLength)) {
        return false;
    }
    if (segmentCount > 0 && lseek(fd, static_cast<off_t>(programHeaders[1].p_offset), SEEK_SET) < 0) {
        return false;
    }
    for (int i = 0; i < segmentCount; ++i) {
        const Segment& s = segments[i];
        if (s.copied && !WriteMemory(fd, s.start, s.size)) {
            return false;
        }
    }
    // A hole at the end (an unreadable last page) still counts in the size.
    return ftruncate(fd, static_cast<off_t>(offset)) == 0;
#endif
}

}  // namespace

int RunGuarded(int (*body)(), CrashCallback onCrash, GuardEnd end) {
    crashCallback = onCrash;
    crashTaken = false;

    stack_t stack;
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    stack.ss_flags = 0;
    const bool stackSet = sigaltstack(&stack, &previousStack) == 0;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kGuardedSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int i = 0; i < kGuardedCount; ++i) {
        sigaction(kGuardedSignals[i], &action, &previousActions[i]);
    }
    previousTerminate = std::set_terminate(OnTerminate);

    const int result = body();
    if (end == GuardEnd::KeptToExit) {
        return result;
    }

    std::set_terminate(previousTerminate);
    for (int i = 0; i < kGuardedCount; ++i) {
        sigaction(kGuardedSignals[i], &previousActions[i], nullptr);
    }
    if (stackSet) {
        sigaltstack(&previousStack, nullptr);
    }
    crashCallback = nullptr;
    return result;
}

UtcTime CurrentUtcTime() {
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        now.tv_sec = 0;
        now.tv_nsec = 0;
    }
    const std::int64_t seconds = now.tv_sec;
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    UtcTime time;
    CivilFromDays(days, time.year, time.month, time.day);
    time.hour = static_cast<int>(secondOfDay / 3600);
    time.minute = static_cast<int>(secondOfDay / 60 % 60);
    time.second = static_cast<int>(secondOfDay % 60);
    time.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return time;
}

bool WriteCrashDump(const CrashContext& context, const char* utf8Folder, const char* utf8FileName,
                    int stampAt, int stampLength) {
    // Asked here rather than at start: a run that never crashes never needs it.
    const long systemPage = sysconf(_SC_PAGESIZE);
    pageSize = systemPage > 0 ? systemPage : 4096;
    if (utf8FileName == nullptr || utf8FileName[0] == '\0' || std::strchr(utf8FileName, '/') ||
        std::strchr(utf8FileName, '\\') || context.context == nullptr) {
        return false;
    }
    const int folder = OpenDumpFolder(utf8Folder);
    if (folder < 0) {
        return false;
    }
    const int fd = openat(folder, utf8FileName,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        close(folder);
        return false;
    }
    const bool written = WriteCore(fd, context);
    close(fd);
    if (written) {
        RemoveSurplusDumps(folder, utf8FileName, stampAt, stampLength);
    }
    close(folder);
    return written;
}

}  // namespace Platform
