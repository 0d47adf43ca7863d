#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

enum class ClipboardFormat : std::uint8_t {
    AnsiText,     // bytes in the system's ANSI code page
    UnicodeText,  // 16-bit units
    Utf8Text,     // UTF-8 bytes; ill-formed ones are replaced as when converted to 16-bit units
};

enum class ClipboardReadStatus : std::uint8_t {
    Text,         // out holds the text (possibly empty)
    Empty,        // the clipboard is empty: no owner, or no formats at all
    NoText,       // the clipboard holds data but no text (an image, say)
    Unavailable,  // the clipboard could not be opened or reached
};

// Reads the clipboard's text as 16-bit units into out: at most maxUnits of
// them, stopping before the first zero unit. A clipboard held by another
// program is retried for about a second before it counts as unavailable; so
// does an owner that does not answer within about a second, and a text that
// is offered but cannot be fetched.
ClipboardReadStatus ReadClipboardUnicode(std::u16string& out, std::size_t maxUnits);

// Room for the text a read delivers: Room(n) returns writable room for n
// bytes, or nullptr when there is none to be had. The bytes written into an
// earlier room of the same read stay at the start of a later one (which may
// lie elsewhere): a reader can write straight into it as the text comes.
class TextRoom {
public:
    virtual char* Room(std::size_t bytes) = 0;
    // A reader says so each time more of the text is in: the first `count`
    // bytes of the room hold it (fewer than before: the read started over),
    // so that they can be looked at while the rest is on its way.
    virtual void Arrived(std::size_t count) { static_cast<void>(count); }

protected:
    ~TextRoom() = default;
};

// ReadClipboardUnicode's text in UTF-8, as converting its units gives it, but
// without 16-bit units in between where the system keeps the text as UTF-8:
// the whole characters that fit in maxUnits 16-bit units (one of four bytes
// takes two), so a pair is never cut. *length gets the bytes written into
// room, *cut whether the clipboard's text went on beyond them.
ClipboardReadStatus ReadClipboardUtf8(TextRoom& room, std::size_t maxUnits, std::size_t* length,
                                      bool* cut);

// Whether the system keeps the clipboard's text as 16-bit units, which
// ReadClipboardUnits then hands over without a conversion.
bool ClipboardHoldsUnits();

// ReadClipboardUnicode's units written into room (two bytes each) without a
// string in between; *count gets how many.
ClipboardReadStatus ReadClipboardUnits(TextRoom& room, std::size_t maxUnits, std::size_t* count);

// Replaces the clipboard's contents with count units (bytes for AnsiText,
// char16_t for UnicodeText); a zero unit is added after them. False on any
// failure, with the clipboard left as it was as far as the system allows.
bool PublishClipboardText(ClipboardFormat format, const void* units, std::size_t count);

// A number the system changes whenever the clipboard's contents change, for
// telling whether another program wrote it in between; 0 where the backend
// cannot tell (the POSIX backend: selection owners are other processes that
// keep no such count).
std::uint32_t ClipboardSequenceNumber();

enum class ClipboardWriteStatus : std::uint8_t {
    Written,
    Changed,  // the sequence number was no longer the expected one: nothing written
    Failed,
};

// PublishClipboardText, but only while the clipboard's sequence number is
// still `expected` (0 accepts any); *after gets the number the write left
// (0 where unknown), or `expected` when nothing was written.
ClipboardWriteStatus PublishClipboardTextUnlessChanged(std::uint32_t expected,
                                                       ClipboardFormat format, const void* units,
                                                       std::size_t count, std::uint32_t* after);

// Tells the backend that the run writes the clipboard after its next read,
// so that it may make the write ready while the read waits for the text. A
// run that does not write after all leaves the clipboard as it would have.
void ExpectClipboardWrite();

// Where the desktop has a second selection, the text selected last (X11's
// and Wayland's PRIMARY, which a middle click pastes), makes every later read
// and write of the clipboard use it; false, changing nothing, where there is
// none.
bool UsePrimarySelection();

// Marks every later clipboard write of the run as a secret's (a password,
// say): with `sensitive`, the text goes with the marks that clipboard
// histories and managers skip a copy for, and every program can still paste
// it; with clearAfterSeconds (1 to 3600; 0 for never), the clipboard is
// emptied that long after the write if it still holds the run's text then,
// and left alone if another program copied something meanwhile. The run
// itself does not wait for that.
void SetClipboardSecrecy(bool sensitive, int clearAfterSeconds);

// Backends that reach the clipboard through helper programs look for them in
// searchPath (a PATH-style list; nullptr restores PATH) and give each run
// timeoutMilliseconds (0 restores the default). Returns false, and changes
// nothing, where the backend uses no helper programs. For tests.
bool SetClipboardToolsForTesting(const char* searchPath, int timeoutMilliseconds);

}  // namespace Platform
