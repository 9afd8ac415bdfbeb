/*
 * Checks an event's name before handing it to the implementer's deliver_event; true from emit
 * means only that the name passed, not that the event arrived.
 */
#include "base/app_handle.h"

namespace base {

bool AppHandle::is_valid_event_name(const std::string& event) {
  if (event.empty()) return false;
  for (unsigned char c : event) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool AppHandle::emit(const std::string& event, const Json& payload) {
  if (!is_valid_event_name(event)) return false;
  deliver_event(event, payload);
  return true;
}

}  // namespace base
