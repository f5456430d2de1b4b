#pragma once

#include <filesystem>

// The application object: runs the main dialog modally; when the dialog ends,
// the program ends.
class CTonelaneApp {
public:
    // A song to open as the dialog starts (the program's optional argument);
    // empty for none.
    std::filesystem::path startSong;

    // Returns false: there is no message loop after the dialog.
    bool InitInstance();
};
