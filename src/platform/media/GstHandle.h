// Owning handle for one GStreamer or GLib object reference; the factory says whether it adopts a
// reference the caller already holds or takes a new one. Any thread; owned by whoever holds it.
#pragma once

#include <gst/gst.h>
#include <utility>

namespace pivora::platform {

// How each kind of object gives its reference back and takes a new one. The default is a
// GstObject (element, pad, bus, device); the mini objects have their own calls.
template <typename T> struct GstRefs {
    static void unref(T* p) { gst_object_unref(p); }
    static T* ref(T* p) { return static_cast<T*>(gst_object_ref(p)); }
    // Sinks a floating reference, so a fresh element handed to a bin stays ours as well.
    static T* refSink(T* p) { return static_cast<T*>(gst_object_ref_sink(p)); }
};
#define PIVORA_GST_MINI_OBJECT(Type, prefix)                                                       \
    template <> struct GstRefs<Type> {                                                             \
        static void unref(Type* p) { prefix##_unref(p); }                                          \
        static Type* ref(Type* p) { return prefix##_ref(p); }                                      \
        static Type* refSink(Type* p) { return prefix##_ref(p); }                                  \
    };
PIVORA_GST_MINI_OBJECT(GstCaps, gst_caps)
PIVORA_GST_MINI_OBJECT(GstSample, gst_sample)
PIVORA_GST_MINI_OBJECT(GstMessage, gst_message)
PIVORA_GST_MINI_OBJECT(GstBuffer, gst_buffer)
PIVORA_GST_MINI_OBJECT(GstEvent, gst_event)
#undef PIVORA_GST_MINI_OBJECT

template <typename T> class GstHandle {
public:
    GstHandle() = default;
    // Takes over a reference the caller owns (a "transfer full" return value).
    static GstHandle adopt(T* p) { return GstHandle(p); }
    // Adds a reference of its own (a "transfer none" return value). A floating reference is
    // sunk, so a fresh element handed to a bin stays ours as well.
    static GstHandle ref(T* p) { return GstHandle(p ? GstRefs<T>::refSink(p) : nullptr); }

    GstHandle(const GstHandle& other) : p_(other.p_ ? GstRefs<T>::ref(other.p_) : nullptr) {}
    GstHandle(GstHandle&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    GstHandle& operator=(GstHandle other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~GstHandle() { reset(); }

    void reset() {
        if (T* p = std::exchange(p_, nullptr))
            GstRefs<T>::unref(p);
    }
    T* get() const { return p_; }
    T* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }
    T* operator->() const { return p_; }

private:
    explicit GstHandle(T* p) : p_(p) {}
    T* p_ = nullptr;
};

using GstElementHandle = GstHandle<GstElement>;
using GstPadHandle = GstHandle<GstPad>;
using GstBusHandle = GstHandle<GstBus>;
using GstCapsHandle = GstHandle<GstCaps>;
using GstSampleHandle = GstHandle<GstSample>;
using GstMessageHandle = GstHandle<GstMessage>;

} // namespace pivora::platform
