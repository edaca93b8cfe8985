#pragma once
// Drives a modal plug-in form while the code under test waits for it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>

namespace Zavora::Test {

// Once the code under test shows a modal form of class T, AAct works in it. A form AAct
// leaves open fails the test and is closed confirmed, so that the test does not hang.
template <class T>
void WhenShown(std::function<void(T&)> AAct) {
  QTimer::singleShot(0, [AAct = std::move(AAct)] {
    T* Form = nullptr;
    for (auto* W : QApplication::topLevelWidgets())
      if (auto* F = dynamic_cast<T*>(W); F && F->isVisible()) Form = F;
    if (!Form) {
      ADD_FAILURE() << "no such dialog is open";
      return;
    }
    for (int I = 0; I < 5; ++I) QApplication::processEvents(); // its AfterShow
    AAct(*Form);
    if (!Form->GetClosed()) {
      ADD_FAILURE() << "the dialog is still open";
      Form->CloseWith(TModalResult::mrOk);
    }
  });
}

} // namespace Zavora::Test
