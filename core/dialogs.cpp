// core/dialogs.cpp: the modal area and the awaited boxes. At most one box
// waits at a time: the awaiter lives in the waiting task's frame and keeps
// its own outcome, which the box's buttons fill in before resuming it.
#include "core/dialogs.h"

#include "core/actions.h"
#include "core/text.h"
#include "platform/host.h"

namespace {

struct BoxAwaiter {
  bool accepted = false;
  std::string answer;
  json form;
  bool await_ready() const noexcept { return false; }
  void await_suspend(coro::coroutine_handle<> awaiting);
  void await_resume() const noexcept {}
};

BoxAwaiter* waitingBox = nullptr;
coro::coroutine_handle<> waitingTask;
bool isOpen = false;
Dismiss openDismiss = Dismiss::ByOverlayClick;

void BoxAwaiter::await_suspend(coro::coroutine_handle<> awaiting) {
  waitingBox = this;
  waitingTask = awaiting;
}

// Ends the waiting box, if any, with the given outcome.
void settle(bool accepted, std::string answer = {}, json form = {}) {
  if (!waitingBox) return;
  waitingBox->accepted = accepted;
  waitingBox->answer = std::move(answer);
  waitingBox->form = std::move(form);
  waitingBox = nullptr;
  resumeSoon(std::exchange(waitingTask, {}));
}

Html boxButtons(bool withCancel, const std::string& okLabel, const std::string& cancelLabel = "Cancel") {
  Html buttons = button({{"id", "boxOk"}, {"class", "primary"}, {"type", "submit"}}, {okLabel});
  if (withCancel) buttons += button({{"id", "boxCancel"}, {"data-action", "box-cancel"}}, {cancelLabel});
  return div({{"class", "modal-actions"}}, {buttons});
}

}  // namespace

void openModal(const Html& content, Dismiss dismiss) {
  settle(false);  // a box that is replaced counts as dismissed
  openDismiss = dismiss;
  isOpen = true;
  host::setHtml("modalRoot",
                div({{"class", "modal-backdrop"}, {"data-action", "modal-backdrop"}},
                    {div({{"class", "modal-sheet"}, {"role", "dialog"}, {"aria-modal", "true"},
                          {"data-action", "modal-inside"}},
                         {content})})
                    .str());
}

void closeModal() {
  settle(false);
  isOpen = false;
  host::setHtml("modalRoot", "");
}

bool modalOpen() { return isOpen; }

Task<void> messageBox(std::string text) {
  openModal(element("form", {{"class", "box"}, {"data-action", "box-ok"}},
                    {paragraph({{"class", "box-text"}}, {text}), boxButtons(false, "OK")}));
  // On its button, so Enter closes it and a scanner's keys land nowhere else.
  host::focusElement("boxOk");
  BoxAwaiter answered;
  co_await answered;
}

Task<bool> confirmBox(std::string text, std::string okLabel, std::string cancelLabel) {
  openModal(element("form", {{"class", "box"}, {"data-action", "box-ok"}},
                    {paragraph({{"class", "box-text"}}, {text}), boxButtons(true, okLabel, cancelLabel)}));
  // On the choice that changes nothing: a stray Enter (a scanner's) never agrees.
  host::focusElement("boxCancel");
  BoxAwaiter answered;
  co_await answered;
  co_return answered.accepted;
}

Task<std::optional<std::string>> inputBox(std::string prompt, std::string initial) {
  openModal(element("form", {{"class", "box"}, {"data-action", "box-ok"}},
                    {element("label", {{"class", "field"}},
                             {span({}, {prompt}), input({{"name", "answer"}, {"id", "boxAnswer"}, {"value", initial}})}),
                     boxButtons(true, "OK")}));
  host::focusElement("boxAnswer");
  BoxAwaiter answered;
  co_await answered;
  if (!answered.accepted) co_return std::nullopt;
  co_return trim(answered.answer);
}

Task<std::optional<json>> formBox(Html content, std::string okLabel, std::string cancelLabel, std::string focusId) {
  openModal(element("form", {{"class", "box"}, {"data-action", "box-ok"}},
                    {content, boxButtons(true, okLabel, cancelLabel)}));
  host::focusElement(focusId.empty() ? "boxCancel" : focusId);
  BoxAwaiter answered;
  co_await answered;
  if (!answered.accepted) co_return std::nullopt;
  co_return answered.form;
}

void registerDialogActions() {
  registerAction("modal-backdrop", [](Action) -> Task<void> {
    if (openDismiss == Dismiss::ByOverlayClick) closeModal();
    co_return;
  });
  registerAction("modal-inside", [](Action) -> Task<void> { co_return; });  // clicks on the sheet stay there
  registerAction("box-ok", [](Action action) -> Task<void> {
    settle(true, text(action.form, "answer"), action.form);
    closeModal();
    co_return;
  });
  registerAction("box-cancel", [](Action) -> Task<void> {
    closeModal();
    co_return;
  });
}
