#pragma once
// The DOS ("OEM") code page that goes with a Windows code page, as Windows pairs them
// (the OEM text of a Cyrillic 1251 system is page 866), and conversions between the
// program's text and it. Export writes "ASCII (MS-DOS)" text in this page; import reads
// such files back from it.
#include <string>
#include <string_view>

// 1250→852, 1251→866, 1253→737, 1254→857, 1255→862, 1256→720, 1257→775, any other
// page (0 and UTF-8 included) → 437.
int OemCodePageOf(int ansiCodePage);
// The single-byte page of text in files that cannot hold UTF-8 and name no page of their
// own: ansiCodePage when it is Thai (874) or one of 1250-1258, else 1252; with oem the DOS
// page of ansiCodePage.
int SingleByteCodePageOf(int ansiCodePage, bool oem);

// text (in textCodePage; 0 or 65001: UTF-8) in the DOS page of ansiCodePage; characters
// the DOS page lacks become its fallback or '?', and clear lossless (optional).
std::string ConvertToOem(std::string_view text, int ansiCodePage, int textCodePage = 65001, bool* lossless = nullptr);
// Text in the DOS page of ansiCodePage as UTF-8, one character per byte.
std::string ConvertFromOem(std::string_view text, int ansiCodePage);
