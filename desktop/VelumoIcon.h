// Velumo's icon, for the windows of its programs.
#pragma once

#include <QIcon>

// The icon theme's "velumo" when the theme has one (as an installed Velumo puts it in hicolor,
// or a theme that draws its own), else the pictures built into the program. The theme's pictures
// are looked up directly in its folders, never through its index.
QIcon VelumoIcon();
