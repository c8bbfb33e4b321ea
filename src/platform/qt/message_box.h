// A message box with only an OK button and no icon, modal to its parent
// window (to the whole program when it has none). Tests install a
// hook that receives the text and caption instead of a box being shown, so
// nothing waits for a click.
#pragma once

#include <functional>
#include <string>

class QWidget;

using MessageBoxHook = std::function<void(const std::string& text, const std::string& caption)>;

// An empty hook shows real boxes again. Returns the previous hook.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// Texts are UTF-8. Returns when the box has been closed.
void ShowMessageBox(QWidget* parent, const std::string& text, const std::string& caption);
