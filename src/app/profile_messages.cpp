#include "app/profile_messages.h"

#include "files/file_operations.h"
#include "files/line_file.h"
#include "files/path_form.h"
#include "profile/path_utilities.h"

namespace Quillory {

using RawLayer::PathText;
using RawLayer::ProfileFailure;
using RawLayer::ProfileFile;
using RawLayer::RawString;

// Why the last operation on the profile failed, as the end of a message.
std::string ProfileFailureText(const ProfileFile& profile) {
    switch (profile.failure) {
        case ProfileFailure::NoPath:
            return "there is no folder for it: the user's folder for application data is unknown";
        case ProfileFailure::Unreadable:
            return profile.systemError.empty() ? "it cannot be read" : profile.systemError;
        case ProfileFailure::LineTooLong:
            return "it holds a line longer than " + std::to_string(RawLayer::kMaxLineBytes >> 20) +
                   " MiB, which cannot be read";
        case ProfileFailure::PartlyRead:
            return "it cannot be read to its end (a line too long, or a character cut at the end)";
        case ProfileFailure::Undecodable:
            return "it holds bytes that are no text in its encoding";
        case ProfileFailure::Locked:
            return "another run has held its lock for the whole wait";
        case ProfileFailure::NoFolder: {
            const RawString folder = RawString::FromRange(profile.path.Encoding(), profile.path,
                                                          RawLayer::FolderPart(profile.path));
            return "the folder '" + PathText(folder) + "' does not exist";
        }
        case ProfileFailure::LockFailed:
            return "its lock file cannot be opened" +
                   (profile.systemError.empty() ? std::string() : ": " + profile.systemError);
        case ProfileFailure::DanglingLink:
            return "it is a link that points nowhere";
        case ProfileFailure::CreateFailed:
            return "the temporary file beside it cannot be created";
        case ProfileFailure::WriteFailed:
            return "writing the new file failed";
        case ProfileFailure::Unencodable:
            return "the file's encoding cannot hold every character of the clip";
        case ProfileFailure::ReplaceFailed:
            return "the new file could not take the old one's place";
        case ProfileFailure::NotAFile: {
            const std::uint32_t attributes = RawLayer::PathAttributes(profile.path);
            return attributes != Platform::kAttributesInvalid &&
                           (attributes & Platform::kAttributeDirectory) != 0
                       ? "it is a folder"
                       : "it is not a regular file";
        }
        case ProfileFailure::ReadOnly:
            return "it is read-only";
        case ProfileFailure::ChangedMeanwhile:
            return "another program kept changing the file while the clip was stored";
        case ProfileFailure::Misread:
            return "with the clip in it, the file would no longer be read in its own encoding";
        case ProfileFailure::None:
            break;
    }
    return "the file could not be rewritten";
}

}  // namespace Quillory
