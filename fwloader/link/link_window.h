// The windows of the link layer: a small window object of our own that has a handle while it
// exists on screen, may have a parent, and dies with its parent. No window system is needed:
// the handles live in a table of this layer, which is enough to tell a live handle from one
// whose window has gone.
#pragma once

#include <cstdint>

namespace fwl {

using WindowHandle = uint32_t;  // 0: no window

// Window styles the link layer uses.
constexpr uint32_t kWindowStyleNone = 0;
constexpr uint32_t kWindowStyleChild = 0x40000000;
constexpr uint32_t kWindowStyleVisible = 0x10000000;
// Window class styles.
constexpr uint32_t kClassStyleVRedraw = 0x0001;
constexpr uint32_t kClassStyleHRedraw = 0x0002;
constexpr int32_t kArrowCursor = 32512;

struct LinkRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class CLinkWnd {
 public:
  CLinkWnd() = default;
  CLinkWnd(const CLinkWnd&) = delete;
  CLinkWnd& operator=(const CLinkWnd&) = delete;
  virtual ~CLinkWnd();

  WindowHandle GetSafeHwnd() const { return m_hWnd; }
  // Destroys the window and every window below it. False when there is no live window.
  virtual bool DestroyWindow();
  // Forgets the handle without destroying a window.
  void Detach() { m_hWnd = 0; }

  static bool IsWindow(WindowHandle hWnd);
  static int LiveWindowCount();

  uint32_t m_dwStyle = 0;
  LinkRect m_rect;
  uint32_t m_nId = 0;

 protected:
  // Gives the object a new handle below parent (0 for a top-level window).
  bool CreateHandle(WindowHandle parent, uint32_t style, const LinkRect& rect, uint32_t id);
  // Called after the window is destroyed.
  virtual void PostNcDestroy() {}

  WindowHandle m_hWnd = 0;
};

// The hidden top-level window that hosts a link control.
class LinkHostWindow : public CLinkWnd {
 public:
  static constexpr const char kTitle[] = "Dummy Window";

  // Registers the window class and creates the window: titled "Dummy Window", no style bits,
  // zero position and size, no parent and no menu.
  bool Create();

  const char* GetTitle() const { return m_szTitle; }
  uint32_t GetClassStyle() const { return m_dwClassStyle; }
  int32_t GetCursor() const { return m_nCursor; }
  bool HasBackgroundBrush() const { return false; }
  bool HasIcon() const { return false; }
  bool HasMenu() const { return false; }

 protected:
  // Destroying the host window also releases it.
  void PostNcDestroy() override { delete this; }

 private:
  char m_szTitle[32] = {};
  uint32_t m_dwClassStyle = 0;
  int32_t m_nCursor = 0;
};

}  // namespace fwl
