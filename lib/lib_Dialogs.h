// Message boxes. Every message Velumo shows goes through these three routines.
#pragma once

#include <QString>
#include <array>

// Box flags, numbered as on the desktop Velumo was first written for.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_TOPMOST = 0x40000;

// The codes of the buttons a box returns.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Which buttons a box shows, by the index callers pass to MsgInfo and MsgError.
inline constexpr std::array<unsigned, 6> ButtonSets = {
    MB_OK,               // 0 OK
    MB_OKCANCEL,         // 1 OK, Cancel
    MB_ABORTRETRYIGNORE, // 2 Abort, Retry, Ignore
    MB_YESNOCANCEL,      // 3 Yes, No, Cancel
    MB_YESNO,            // 4 Yes, No
    MB_RETRYCANCEL,      // 5 Retry, Cancel
};

// A modal box with the text, the caption (the application title when empty) and the buttons,
// icon and stay-on-top choice of flags. Returns the code of the button pressed, 0 when the flags
// name no known set of buttons.
int MsgBox(const QString &text, const QString &caption, unsigned flags);
int MsgInfo(const QString &text, const QString &caption, int buttons, bool stayOnTop);
int MsgError(const QString &text, const QString &caption, int buttons, bool stayOnTop);
