#pragma once
// Start-up of the Brenwick program: what runs before its event loop.

namespace brenwick {

inline constexpr const char* ApplicationTitle = "MySQL Brenwick";

// Titles the application, keeps it alive without windows and creates the hidden
// application window. Call once, after the QApplication exists.
void InitializeApplication();

}  // namespace brenwick
