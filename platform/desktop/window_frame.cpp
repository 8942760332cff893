/*
 * Finds a top-level window's frame extents under X through the xcb connection Qt uses, returning
 * nothing when Qt runs on another platform. RequestFrameExtents first checks that the window
 * manager lists _NET_REQUEST_FRAME_EXTENTS in _NET_SUPPORTED and sends that request for the window
 * to the root. It then polls the window's _NET_FRAME_EXTENTS property until it holds four values
 * or the budget ends. FrameExtents only reads the property.
 */
#include "platform/desktop/window_frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace desktop {
namespace {

xcb_connection_t* XConnection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name),
      nullptr);
  // A failed lookup gives XCB_ATOM_NONE; free accepts the null reply.
  xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

// The 32-bit values of a property of `window`; empty when it has none of that type.
std::vector<uint32_t> Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                               xcb_atom_t type) {
  std::vector<uint32_t> values;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, name, type, 0, 1024), nullptr);
  if (reply && reply->type == type && reply->format == 32) {
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  free(reply);
  return values;
}

xcb_window_t Root(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Left, right, top and bottom, as the property holds them.
std::optional<QMargins> ReadExtents(xcb_connection_t* connection, xcb_window_t window) {
  std::vector<uint32_t> extents =
      Property(connection, window, Atom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
  if (extents.size() != 4) return std::nullopt;
  // The property holds left, right, top, bottom, while QMargins takes left, top, right, bottom,
  // hence the swapped middle indices.
  return QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]),
                  static_cast<int>(extents[1]), static_cast<int>(extents[3]));
}

}  // namespace

std::optional<QMargins> RequestFrameExtents(QWidget* window, int budgetMs) {
  xcb_connection_t* connection = XConnection();
  if (!connection) return std::nullopt;
  const xcb_window_t root = Root(connection);
  // Only a window manager that runs and says it answers is asked.
  const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
  const std::vector<uint32_t> supported =
      Property(connection, root, Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
  if (std::find(supported.begin(), supported.end(), request) == supported.end()) {
    return std::nullopt;
  }
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = request;
  // Sent to the root with the substructure redirect and notify masks, as EWMH client messages are,
  // so the window manager receives it rather than the window.
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  // The window manager answers by setting the property on the window, usually at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  for (;;) {
    if (std::optional<QMargins> extents = ReadExtents(connection, id)) return extents;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // A budget of 0 still reads the property once; the 2 ms sleep keeps the wait from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::optional<QMargins> FrameExtents(const QWidget* window) {
  xcb_connection_t* connection = XConnection();
  if (!connection || !window->internalWinId()) return std::nullopt;
  return ReadExtents(connection, static_cast<xcb_window_t>(window->internalWinId()));
}

}  // namespace desktop
