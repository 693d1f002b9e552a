#pragma once
// The DOS ("OEM") code page that goes with a Windows code page, and conversions
// between the program's UTF-8 text and it. Export uses it for the MS-DOS character
// set; import reads DOS files with it.
#include <string>
#include <string_view>

// 1250→852, 1251→866, 1253→737, 1254→857, 1255→862, 1256→720, 1257→775, else 437.
int OemCodePageOf(int ansiCodePage);

// text (in textCodePage; 0 or 65001: UTF-8) in the DOS page of ansiCodePage.
// Characters the DOS page lacks become its fallback or '?'.
std::string ConvertToOem(std::string_view text, int ansiCodePage, int textCodePage = 65001);
// DOS text of ansiCodePage's DOS page as UTF-8.
std::string ConvertFromOem(std::string_view text, int ansiCodePage);
