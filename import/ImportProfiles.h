#pragma once
// Import profiles: every setting of an import under a name, in the registry key of the
// profile's database ("<database key>\_import\<name>"). One save is one transaction;
// single characters are stored hex-coded.
#include <QString>

class TAdmImportProfile;
class TZqImportBaseComponent;

// Each character's 8-bit code as two upper-case hex digits (CR LF gives "0D0A").
QString CodeHexString(const std::string& text);
// Pairs of hex digits back to characters; a trailing odd digit is ignored. Raises
// EConvertError for a pair that is not hexadecimal.
std::string DecodeHexString(const QString& hex);

// True when the profile key name exists below the profile's database.
bool ImportProfileExists(const TAdmImportProfile& profile, const QString& name);
// Reads the profile into the component; false (nothing changed) when its key is missing.
// A missing or mistyped number raises the registry's error.
bool LoadImportSpecification(TZqImportBaseComponent& component, const TAdmImportProfile& profile);
// Writes the component's settings into the profile, asking for a name when it has
// none; false when the user cancels or the name is refused.
bool SaveImportSpecification(const TZqImportBaseComponent& component, TAdmImportProfile& profile);
