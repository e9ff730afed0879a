#pragma once
// DrvRefresh's resources: identifiers, dialog templates, the logo and the version texts.
#include "platform/ui/bitmap.h"
#include "platform/ui/mfc/afxwin.h"

inline constexpr int IDR_MAINFRAME = 128, IDB_LOGO = 129;
inline constexpr int IDD_MAIN = 102, IDD_LOG = 103, IDD_PROGRESS = 104;
inline constexpr int IDC_REMOVE = 1000, IDC_INSTALL = 1001, IDC_STATE = 1002, IDC_LOG = 1004,
                     IDC_LOG_LIST = 1005, IDC_COPY = 1006, IDC_HIDE = 1007, IDC_CLEAR = 1008,
                     IDC_PROGRESS = 1009, IDC_HEADING = 1010, IDC_RESULT = 1011;

const zel::ui::mfc::DialogTemplate& mainDialogTemplate();
const zel::ui::mfc::DialogTemplate& logDialogTemplate();
const zel::ui::mfc::DialogTemplate& progressDialogTemplate();
// Gives the dialog's controls the templates' font, "MS Shell Dlg" of 8 points, as a family of its
// metrics: the labels then take the room the templates give them instead of being clipped.
void useTemplateFont(zel::ui::mfc::CDialog& dialog, const zel::ui::mfc::DialogTemplate& t);

// The logo bitmap 129: 195 x 223, the product's name across the top, white below.
const zel::ui::Bitmap& logoBitmap();

inline constexpr const char* kFileDescription = "Обновление драйверов ZEL";
inline constexpr const char* kProductName = "ZEL DrvRefresh";
inline constexpr const char* kProductVersion = "1.3";
