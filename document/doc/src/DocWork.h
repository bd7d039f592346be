#pragma once
// Long work of the document that keeps the window alive.

#include <chrono>
#include <future>
#include <thread>

#include <framework/app.h>
#include <framework/frame.h>

namespace zelvsc::doc {

// Milliseconds on the steady clock since the watch was made or restarted.
class CStopwatch {
public:
    long long Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count();
    }
    void Restart() { m_start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Runs work to its end. On the user-interface thread it runs on a worker
// thread while this one handles its events other than user input, and after
// kEventSliceMs the status bar's message pane shows progress (the caller
// restores the idle message); elsewhere it runs here.
inline constexpr long long kEventSliceMs = 10;
template <class Work>
bool RunHandlingEvents(Work&& work, const char16_t* progress, bool* pShown) {
    if (!AfxIsUiThread()) return work();
    CFrameWnd* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    std::promise<bool> promise;
    std::future<bool> result = promise.get_future();
    std::thread worker([&work, promise = std::move(promise)]() mutable { promise.set_value(work()); });
    const CStopwatch shown;
    bool textShown = false;
    while (result.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
        if (frame && !textShown && shown.Elapsed() >= kEventSliceMs) {
            frame->SetMessageText(progress);
            textShown = *pShown = true;
        }
        AfxPumpMessagesExceptInput();
    }
    worker.join();
    return result.get();
}

}  // namespace zelvsc::doc
