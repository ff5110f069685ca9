#pragma once
// The program's own texts, exactly as the user sees them (typos and trailing
// blanks included), and the colours of its look.
#include <QColor>
#include <QString>
#include <cstdint>

namespace Txt {
inline const QString kAppTitle = QStringLiteral("Tarvel for Outlook PST Repair");
inline const QString kFrameTitle = QStringLiteral("Tarvel for Outlook PST Repair - Version 10.10.01");
inline const QString kAboutTitle = QStringLiteral("About Tarvel for Outlook PST Repair - Version 10.10.01");
inline const QString kVersionLine = QStringLiteral("Version 10.10.01");

inline const QString kAnotherInstance = QStringLiteral("Another instance of program is running");
inline const QString kStopCurrentProcess = QStringLiteral("Please stop the current process.");
inline const QString kSwitchingToAdvance = QStringLiteral(
    "The PST file is severely damaged; therefore, the software is switching to Advance Mode. Please, keep patience.");
// After what could not be read, when the quick scan was stopped.
inline const QString kUnreadAdvanceScanHint =
    QStringLiteral(" The advance scan (Tools > Advance Settings) reads every page of the file and may find them.");
inline const QString kSelectFoldersToSave = QStringLiteral("Please select folder(s) to save");
inline const QString kSaveNotBuilt =
    QStringLiteral("Saving folders is not available in this version yet: nothing has been saved.");
inline const QString kConfirmClose = QStringLiteral("Are you sure, you want to close this application ?");
inline const QString kHelpMissing =
    QStringLiteral("Tarvel for Outlook PST Repair.chm file not exist, please reinstall software ");
inline const QString kConfirmStop = QStringLiteral("Do you really want to stop current process?");
// A help page or About link that no program on this computer can open.
inline const QString kCannotOpenLink =
    QStringLiteral("Unable to open %1\nNo program that can open it (web browser or mail program) was found.");

// The "Saved Files" dialogs at the end of a save that wrote every item.
inline const QString kSavedFilesTitle = QStringLiteral("Saved Files");
inline const QString kSavedPstText =
    QStringLiteral("New PST file (s) has been saved successfully. Open MS Outlook to check the recovered data.\r\n"
                   "PST file (s) saved to the following location on your drive:");
inline const QString kSavedOutlookText = QStringLiteral(
    "The process is completed successfully. Please open outlook to check the file.The files were saved to the "
    "following location :- ");
inline const QString kSavedFilesText =
    QStringLiteral("The process is completed successfully.The files were saved to the following location :- ");

inline const QString kBodyPleaseWait = QStringLiteral("Please wait while current process finish...");
inline const QString kBodyClickItem = QStringLiteral("Click item to see preview");
inline const QString kProgressCaption = QStringLiteral("Please wait while current process finishes...");
inline const QString kNoItemToDisplay = QStringLiteral("\r\n\r\n\r\nNo item to display");
inline const QString kFolderListCaption = QStringLiteral("Folder List");

inline const QString kStatusPageProgress = QStringLiteral("progress.html");
inline const QString kStatusPageCompleted = QStringLiteral("completed.html");
inline const QString kStatusPageStopped = QStringLiteral("stopped.html");
inline const QString kStatusPageSelFolder = QStringLiteral("SelFolder.mht");

// Maker's lines of the About dialog and the addresses behind the links.
inline const QString kMakerName = QStringLiteral("Zephrin Software");
inline const QString kMakerWebUrl = QStringLiteral("https://www.example.com/pst-repair/");
inline const QString kMakerOrderMail = QStringLiteral("sales@example.com");
inline const QString kMakerHelpMail = QStringLiteral("support@example.com");
}  // namespace Txt

// Colours are given as Windows COLORREF values (0x00BBGGRR); reading them as
// 0xRRGGBB would swap red and blue, so they are converted in one place.
inline QColor FromColorRef(uint32_t c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

namespace Colors {
inline constexpr uint32_t kLightBlue = 0x00F2E4D5;    // dialogs, caption bars
inline constexpr uint32_t kToolbarFill = 0x00F8E9DD;  // main toolbar behind the banner
inline constexpr uint32_t kDarkGreen = 0x00003C00;    // hint texts
inline constexpr uint32_t kRed = 0x000000FF;
}  // namespace Colors
