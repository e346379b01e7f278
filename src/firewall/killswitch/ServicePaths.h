// The path of a system service's executable as the filtering engine names it: the
// environment expanded, the path made full, and then the file's kernel object name.
#pragma once

#include <string>

// Expands "%...%" (a text with '%'), or makes a full path of a text with '\' and no
// '%'; any other text, and every failure, gives the text unchanged.
std::wstring resolveServicePath(const std::wstring& text);

// Replaces `path` by the lower-cased kernel object name of the file it opens
// ("\device\harddiskvolume3\windows\system32\svchost.exe"); leaves it as it was when
// the file cannot be opened or named.
void toNtObjectPath(std::wstring& path);
