/*
 * Keeps one table from each live window handle to its parent. CreateHandle enters a fresh handle,
 * and destroying a window erases it and all its descendants. Liveness is a table lookup, so an
 * object whose window died with its parent sees its own handle as dead.
 */
#include "fwloader/link/link_window.h"

#include <cstdio>
#include <map>
#include <vector>

namespace fwl {

namespace {
// Live handles and their parents.
std::map<WindowHandle, WindowHandle>& Windows() {
  static std::map<WindowHandle, WindowHandle> windows;
  return windows;
}
WindowHandle gNextHandle = 0x100;

void DestroyHandleTree(WindowHandle hWnd) {
  // Children are gathered first because the recursion erases map entries, which would invalidate
  // this loop's iterators.
  std::vector<WindowHandle> children;
  for (const auto& [child, parent] : Windows())
    if (parent == hWnd) children.push_back(child);
  for (WindowHandle child : children) DestroyHandleTree(child);
  Windows().erase(hWnd);
}
}  // namespace

CLinkWnd::~CLinkWnd() {
  if (IsWindow(m_hWnd)) DestroyHandleTree(m_hWnd);
}

bool CLinkWnd::IsWindow(WindowHandle hWnd) { return hWnd != 0 && Windows().count(hWnd) != 0; }

int CLinkWnd::LiveWindowCount() { return int(Windows().size()); }

bool CLinkWnd::CreateHandle(WindowHandle parent, uint32_t style, const LinkRect& rect, uint32_t id) {
  if (m_hWnd != 0) return false;
  if (parent != 0 && !IsWindow(parent)) return false;
  m_hWnd = gNextHandle++;
  Windows()[m_hWnd] = parent;
  m_dwStyle = style;
  m_rect = rect;
  m_nId = id;
  return true;
}

bool CLinkWnd::DestroyWindow() {
  if (!IsWindow(m_hWnd)) return false;
  DestroyHandleTree(m_hWnd);
  m_hWnd = 0;
  // Called last, after m_hWnd is cleared, because LinkHostWindow's override deletes this object.
  PostNcDestroy();
  return true;
}

bool LinkHostWindow::Create() {
  m_dwClassStyle = kClassStyleHRedraw | kClassStyleVRedraw;
  m_nCursor = kArrowCursor;
  std::snprintf(m_szTitle, sizeof m_szTitle, "%s", kTitle);
  return CreateHandle(0, kWindowStyleNone, LinkRect{}, 0);
}

}  // namespace fwl
