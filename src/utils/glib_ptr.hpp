#pragma once

// Owning pointers for GLib objects: a GObject reference (g_object_unref) and a block from
// g_malloc (g_free), released when the pointer goes away.
//
//   GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
//   GCharPtr uri(g_file_get_uri(file));

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace vantel {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
    void operator()(gpointer block) const { g_free(block); }
};

template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
template <class T> using GFreePtr = std::unique_ptr<T, GFree>;
using GCharPtr = GFreePtr<char>;

} // namespace vantel
