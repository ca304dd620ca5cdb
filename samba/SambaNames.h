// Names and words as Samba compares them: NetBIOS names, and the names and values of the Samba
// configuration. Every program of Velumo's that reads smb.conf or matches a called name uses
// these, so that all of them agree with Samba and with each other.
#pragma once

#include <string>
#include <string_view>

// A name as a NetBIOS name: at most 15 characters, in capitals.
std::string NetbiosName(std::string_view name);

// The text with the ASCII letters in small letters.
std::string AsciiLower(std::string_view text);

// A name or word of the Samba configuration as Samba compares it: in small letters, without the
// blanks it holds (C's isspace), so that [Glo bal] is [global], Name Resolve Order is
// nameresolveorder and "Y es" is yes.
std::string SambaComparable(std::string_view text);
