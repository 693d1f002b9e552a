#pragma once
// The element names of the XML writer, which the XML reader matches against the names
// of the document's field list.
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

// A valid XML name: characters other than letters, digits, "_", "-" and "." become "_",
// and "_" goes before a name that does not start with a letter or "_".
std::string XmlElementName(const QString& name);
// The element names of a field list, in its order: each made valid (XmlElementName) and
// unique ignoring case, as UniqueShortNames numbers them ("a b" and "a_b" are "a_b" and
// "a_b1"), so that no two fields share an element.
std::vector<std::string> XmlElementNames(const QStringList& fields);
