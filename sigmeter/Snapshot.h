#pragma once
// The main dialog's snapshot and print: its client area as shown, saved as a BMP named from the time,
// the camera and the comment, and printed on one page.
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/ui/bitmap.h"
#include "platform/ui/vcl/forms.h"

namespace sgm {

// "[dd.mm.yyyy]hh-mm-ss_cam<camera>(<comment>).bmp" with the camera cut to 8 characters and the
// comment to 99, cleaned of path separators, "..", and control characters.
std::string SnapshotName(const std::tm& when, const std::string& camera, const std::string& comment);
// The user's desktop folder when there is one, else the home folder.
std::filesystem::path SnapshotFolder();
// The form's client area as the window system shows it (with every control), or, without a
// backend that shows windows, its surface with the pictures of its child windows.
zel::ui::Bitmap CaptureClient(zel::ui::vcl::TForm& form);
// Saves the picture; the file written, or empty on failure.
std::filesystem::path SaveSnapshot(const zel::ui::Bitmap& picture, const std::string& name);
// One page "My Picture", the picture stretched to the printable width: into `pdfFile` when given,
// else to a printer the user chooses where a display exists, or without a display to the system's
// default print queue. False when nothing was printed.
bool PrintPicture(const zel::ui::Bitmap& picture, const std::filesystem::path& pdfFile);

} // namespace sgm
