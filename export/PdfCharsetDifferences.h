#pragma once
// The glyph names by which a PDF font encoding maps the bytes of a Windows code page
// that differ from those of 1252 (WinAnsiEncoding): one table per Windows character
// set number (161 Greek, 162 Turkish, 177 Hebrew, 178 Arabic, 186 Baltic, 204
// Cyrillic, 238 Central European). The names are the Adobe glyph list's; characters
// without one (Hebrew 215 and 216, Arabic 152, 170 and 192) are left out.
#include <span>

struct TPdfDifference {
    int Code;
    const char* Glyph;
};

// Empty for other character sets.
std::span<const TPdfDifference> PdfCharsetDifferences(int charset);
// The code page a character set stands for (1252 for the others).
int PdfCharsetCodePage(int charset);
