#pragma once
// The element names of the XML writer, which the XML reader matches against the names
// of the document's field list.
#include <string>

#include <QString>

// A valid XML name: characters other than letters, digits, "_", "-" and "." become "_",
// and "_" goes before a name that does not start with a letter or "_".
std::string XmlElementName(const QString& name);
