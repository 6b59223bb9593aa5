#ifndef KINOVEX_SIM_GLIB_HOLDERS_H
#define KINOVEX_SIM_GLIB_HOLDERS_H

// Owners for the GLib and umockdev objects the USB front end creates: each is released by its
// own function when the holder goes out of scope.
#include <glib-object.h>

#include <memory>

namespace kinovex::sim {

struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeRelease {
    void operator()(gpointer block) const { g_free(block); }
};

template <typename T> using GObjectHolder = std::unique_ptr<T, GObjectRelease>;
using GCharHolder = std::unique_ptr<gchar, GFreeRelease>;

// A GError out-parameter that frees what it receives.
class GErrorHolder {
  public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() { g_clear_error(&error_); }
    GError** out() {
        g_clear_error(&error_);
        return &error_;
    }
    const char* message() const { return error_ != nullptr ? error_->message : "unknown error"; }

  private:
    GError* error_ = nullptr;
};

} // namespace kinovex::sim

#endif
