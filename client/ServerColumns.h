#pragma once
// What the server says of a field's column, for code that gets fields of any dataset: the
// writers of the export and the import engine both ask whether values are bytes.
class TField;
struct TFieldInfo;

// The server's column of a field of a MySQL dataset (nullptr for other fields).
const TFieldInfo* ServerColumnOf(const TField* field);
// A BINARY or VARBINARY column (or a bytes field): its values are bytes, not text.
bool IsBinaryStringField(const TField* field);
