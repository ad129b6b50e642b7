// Modal dialogs: a module's dialog procedure run against its dialog template (generated
// from the module's .rc script), shown by the driver a host or a test installs.
#include "internal.h"

#include <dlfcn.h>
#include <mutex>
#include <vector>

namespace pim::posix {
namespace {

struct Control {
  const PimDialogControl* control;
  bool checked;
};

// A running dialog. Its address is the dialog's HWND, a control's address in `controls`
// (never resized while the dialog runs) the control's.
struct Dialog {
  const PimDialogTemplate* dialogTemplate;
  DLGPROC proc;
  std::vector<Control> controls;
  bool ended;
  INT_PTR result;
};

std::mutex gLock;
std::vector<Dialog*> gDialogs;  // running, innermost last
PimDialogDriver gDriver = nullptr;
void* gDriverContext = nullptr;

Dialog* DialogOf(HWND window) {
  std::lock_guard<std::mutex> guard(gLock);
  for (Dialog* d : gDialogs)
    if (reinterpret_cast<HWND>(d) == window) return d;
  return nullptr;
}

// The control `window` names, and the dialog that holds it.
Control* ControlOf(HWND window, Dialog** owner) {
  std::lock_guard<std::mutex> guard(gLock);
  for (Dialog* d : gDialogs) {
    if (d->controls.empty()) continue;
    Control* first = d->controls.data();
    Control* c = reinterpret_cast<Control*>(window);
    if (c >= first && c < first + d->controls.size()) {
      if (owner) *owner = d;
      return c;
    }
  }
  return nullptr;
}

Control* ControlById(Dialog* d, int id) {
  for (Control& c : d->controls)
    if (c.control->id == static_cast<WORD>(id)) return &c;
  return nullptr;
}

// Registers a dialog for the time it runs.
class RunningDialog {
public:
  explicit RunningDialog(Dialog* d) : dialog_(d) {
    std::lock_guard<std::mutex> guard(gLock);
    gDialogs.push_back(d);
  }
  ~RunningDialog() {
    std::lock_guard<std::mutex> guard(gLock);
    for (size_t i = gDialogs.size(); i-- > 0;)
      if (gDialogs[i] == dialog_) {
        gDialogs.erase(gDialogs.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
  }
  RunningDialog(const RunningDialog&) = delete;
  RunningDialog& operator=(const RunningDialog&) = delete;

private:
  Dialog* dialog_;
};

const PimDialogResources* DialogResourcesOf(HINSTANCE instance) {
  void* module = instance ? static_cast<void*>(instance) : dlopen(nullptr, RTLD_LAZY);
  if (!module) return nullptr;
  dlerror();
  return static_cast<const PimDialogResources*>(dlsym(module, PIM_DIALOG_RESOURCES_SYMBOL));
}

// The template of dialog id for language, falling back as the string tables do: the
// language, its script's neighbour (Chinese), the same primary language (its default
// sublanguage first), English (US), any English, any language.
const PimDialogTemplate* SelectTemplate(const PimDialogResources& r, LANGID language, WORD id) {
  if (r.count == 0 || !r.dialogs) return nullptr;
  auto find = [&](auto&& wanted) -> const PimDialogTemplate* {
    for (UINT i = 0; i < r.count; ++i)
      if (r.dialogs[i].id == id && wanted(r.dialogs[i].language)) return &r.dialogs[i];
    return nullptr;
  };
  auto exact = [&](LANGID want) { return find([want](LANGID l) { return l == want; }); };
  auto primary = [&](WORD lang) {
    const PimDialogTemplate* t = exact(MAKELANGID(lang, SUBLANG_DEFAULT));
    return t ? t : find([lang](LANGID l) { return PRIMARYLANGID(l) == lang; });
  };
  const PimDialogTemplate* t = exact(language);
  if (!t && PRIMARYLANGID(language) == LANG_CHINESE) {
    WORD sub = SUBLANGID(language);  // simplified: PRC, Singapore; traditional: the rest
    t = exact(sub == 0x02 || sub == 0x04 ? 0x0804 : 0x0404);
  }
  if (!t) t = primary(PRIMARYLANGID(language));
  if (!t) t = exact(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!t) t = primary(LANG_ENGLISH);
  if (!t) t = find([](LANGID) { return true; });
  return t;
}

// The bytes of text that fit in room without cutting a UTF-8 sequence.
size_t FitUtf8(const char* text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

bool IsAutoRadio(const Control& c) { return (c.control->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON; }

// A click on an automatic radio button checks it and clears the other automatic radio
// buttons of its group: the controls from the last WS_GROUP at or before it up to the
// next WS_GROUP.
void CheckInGroup(Dialog* d, Control* clicked) {
  size_t at = static_cast<size_t>(clicked - d->controls.data());
  size_t first = at;
  while (first > 0 && !(d->controls[first].control->style & WS_GROUP)) --first;
  for (size_t i = first; i < d->controls.size(); ++i) {
    if (i > first && (d->controls[i].control->style & WS_GROUP)) break;
    if (IsAutoRadio(d->controls[i])) d->controls[i].checked = false;
  }
  clicked->checked = true;
}

LRESULT ButtonMessage(Dialog* d, Control* c, UINT message, WPARAM wParam) {
  switch (message) {
  case BM_GETCHECK:
    return c->checked ? BST_CHECKED : BST_UNCHECKED;
  case BM_SETCHECK:
    c->checked = wParam == BST_CHECKED;
    return 0;
  case BM_CLICK: {
    if (c->control->style & WS_DISABLED) return 0;
    DWORD type = c->control->style & BS_TYPEMASK;
    if (type == BS_AUTORADIOBUTTON) CheckInGroup(d, c);
    else if (type == BS_AUTOCHECKBOX) c->checked = !c->checked;
    SendMessageA(reinterpret_cast<HWND>(d), WM_COMMAND, MAKEWPARAM(c->control->id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(c));
    return 0;
  }
  default:
    return 0;
  }
}

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

PIMWIN32_API const PimDialogTemplate* PimFindDialogTemplate(HINSTANCE instance, WORD id) {
  const PimDialogResources* r = DialogResourcesOf(instance);
  return r ? SelectTemplate(*r, GetUserDefaultUILanguage(), id) : nullptr;
}

WINUSERAPI INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  if (!proc) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  const PimDialogTemplate* t =
      IS_INTRESOURCE(name) ? PimFindDialogTemplate(instance, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)))
                           : nullptr;  // templates are known by number only
  if (!t) return SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND), -1;
  PimDialogDriver driver;
  void* ctx;
  {
    std::lock_guard<std::mutex> guard(gLock);
    driver = gDriver;
    ctx = gDriverContext;
  }
  if (!driver) return SetLastError(ERROR_NOT_SUPPORTED), -1;

  Dialog dialog{t, proc, {}, false, 0};
  dialog.controls.reserve(t->count);
  for (UINT i = 0; i < t->count; ++i) dialog.controls.push_back(Control{&t->controls[i], false});
  RunningDialog running(&dialog);
  HWND window = reinterpret_cast<HWND>(&dialog);
  proc(window, WM_INITDIALOG, 0, param);
  if (!dialog.ended) driver(ctx, window, t);
  if (!dialog.ended) SendMessageA(window, WM_CLOSE, 0, 0);  // the driver gave up: the close box
  if (!dialog.ended) dialog.result = IDCANCEL;              // a procedure that will not close
  return dialog.result;
}

WINUSERAPI BOOL WINAPI EndDialog(HWND window, INT_PTR result) {
  Dialog* d = DialogOf(window);
  if (!d) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  d->ended = true;
  d->result = result;
  return TRUE;
}

WINUSERAPI LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Dialog* d = DialogOf(window)) {
    INT_PTR handled = d->proc(window, message, wParam, lParam);
    if (!handled && message == WM_CLOSE) {
      Control* cancel = ControlById(d, IDCANCEL);
      d->proc(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    }
    return handled;
  }
  Dialog* owner = nullptr;
  if (Control* c = ControlOf(window, &owner)) return ButtonMessage(owner, c, message, wParam);
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

WINUSERAPI HWND WINAPI GetDlgItem(HWND window, int id) {
  Dialog* d = DialogOf(window);
  if (!d) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  return reinterpret_cast<HWND>(ControlById(d, id));
}

WINUSERAPI BOOL WINAPI CheckRadioButton(HWND window, int first, int last, int check) {
  Dialog* d = DialogOf(window);
  if (!d) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  for (Control& c : d->controls)
    if (c.control->id >= first && c.control->id <= last) c.checked = c.control->id == check;
  return TRUE;
}

WINUSERAPI BOOL WINAPI CheckDlgButton(HWND window, int id, UINT check) {
  Dialog* d = DialogOf(window);
  Control* c = d ? ControlById(d, id) : nullptr;
  if (!c) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  c->checked = check == BST_CHECKED;
  return TRUE;
}

WINUSERAPI UINT WINAPI IsDlgButtonChecked(HWND window, int id) {
  Dialog* d = DialogOf(window);
  Control* c = d ? ControlById(d, id) : nullptr;
  return c && c->checked ? BST_CHECKED : BST_UNCHECKED;
}

WINUSERAPI int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = 0;
  const char* text = nullptr;
  if (Dialog* d = DialogOf(window)) text = d->dialogTemplate->caption;
  else if (Control* c = ControlOf(window, nullptr)) text = c->control->text;
  else return SetLastError(ERROR_INVALID_WINDOW_HANDLE), 0;
  if (!text) return 0;
  size_t n = FitUtf8(text, strlen(text), size_t(size) - 1);
  memcpy(buffer, text, n);
  buffer[n] = 0;
  return int(n);
}

WINUSERAPI HWND WINAPI GetActiveWindow(void) {
  std::lock_guard<std::mutex> guard(gLock);
  return gDialogs.empty() ? nullptr : reinterpret_cast<HWND>(gDialogs.back());
}

PIMWIN32_API void PimSetDialogDriver(PimDialogDriver driver, void* ctx) {
  std::lock_guard<std::mutex> guard(gLock);
  gDriver = driver;
  gDriverContext = ctx;
}

PIMWIN32_API BOOL PimDialogEnded(HWND window, INT_PTR* result) {
  Dialog* d = DialogOf(window);
  if (!d) return SetLastError(ERROR_INVALID_WINDOW_HANDLE), FALSE;
  if (d->ended && result) *result = d->result;
  return d->ended;
}

}  // extern "C"
