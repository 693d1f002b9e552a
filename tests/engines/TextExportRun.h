#pragma once
// Runs the text writer over a dataset (a unit of its own: the export and import engines
// each declare their option names, so one file cannot include both).
#include <string>

class TMySQLDataset;

// Writes every record to file with the writer's defaults; returns "" or the failure.
std::string ExportToTextFile(TMySQLDataset& ds, const std::string& file);
