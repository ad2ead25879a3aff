// Probes on the capture's own elements, out of a test's reach otherwise: on each element made
// from a factory while the probe lives, a camera gone silent, and a gate that holds a picture as a
// slow machine would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gst/gst.h>
#include <memory>
#include <mutex>
#include <string>

namespace pivora::test {

// While it lives, a probe on the sink pad of every element made from `factory` (a tracer hook
// sees each one made): how a test plays a slow machine, a wayward microphone or a camera gone
// silent inside the capture, which is built out of its reach. The probe runs on the element's
// streaming thread and is handed the pad, whose parent tells one element from another. One at a
// time: a second takes the first one's place for the elements made from then on.
class SinkProbe {
public:
    using Probe = std::function<GstPadProbeReturn(GstPad*, GstBuffer*)>;
    SinkProbe(const char* factory, Probe probe) {
        static GstTracer* tracer = [] {
            // May come before the first capture, which would have initialised GStreamer.
            gst_init(nullptr, nullptr);
            auto* t = static_cast<GstTracer*>(g_object_new(tracerType(), nullptr));
            gst_tracing_register_hook(t, "element-new", G_CALLBACK(&SinkProbe::onElement));
            return t;
        }();
        (void)tracer;
        std::lock_guard lock(mutex());
        current() = {factory, std::make_shared<Probe>(std::move(probe))};
    }
    ~SinkProbe() {
        std::lock_guard lock(mutex());
        current() = {};
    }
    SinkProbe(const SinkProbe&) = delete;
    SinkProbe& operator=(const SinkProbe&) = delete;

    // Whether `pad` belongs to the element called `name`.
    static bool on(GstPad* pad, const char* name) {
        GstObject* parent = GST_OBJECT_PARENT(pad);
        return parent && std::string(GST_OBJECT_NAME(parent)) == name;
    }

private:
    struct Wanted {
        std::string factory;
        std::shared_ptr<Probe> probe;
    };
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Wanted& current() {
        static Wanted wanted;
        return wanted;
    }
    static GType tracerType() {
        static GType type = g_type_register_static_simple(
            GST_TYPE_TRACER, "PivoraSinkProbe", sizeof(GstTracerClass), nullptr, sizeof(GstTracer),
            nullptr, GTypeFlags(0));
        return type;
    }
    static void onElement(GstTracer*, guint64, GstElement* element) {
        std::shared_ptr<Probe> probe;
        {
            std::lock_guard lock(mutex());
            GstElementFactory* factory = gst_element_get_factory(element);
            if (!current().probe || !factory || current().factory != GST_OBJECT_NAME(factory))
                return;
            probe = current().probe;
        }
        GstPad* pad = gst_element_get_static_pad(element, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* at, GstPadProbeInfo* info, gpointer data) {
                return (**static_cast<std::shared_ptr<Probe>*>(data))(
                    at, GST_PAD_PROBE_INFO_BUFFER(info));
            },
            new std::shared_ptr<Probe>(probe),
            [](gpointer data) { delete static_cast<std::shared_ptr<Probe>*>(data); });
        gst_object_unref(pad);
    }
};

// The camera's pictures stop at the capture's video tee while it is silent, as if the camera
// sent none; made before the capture, whose tee it probes.
class SilentCamera {
public:
    explicit SilentCamera(bool silent)
        : state_(std::make_shared<State>(silent)),
          probe_("tee", [state = state_](GstPad* pad, GstBuffer*) {
              if (!state->silent || !SinkProbe::on(pad, "videotee"))
                  return GST_PAD_PROBE_OK;
              ++state->dropped;
              return GST_PAD_PROBE_DROP;
          }) {}
    void setSilent(bool silent) { state_->silent = silent; }
    // Pictures held back so far.
    int dropped() const { return state_->dropped; }

private:
    struct State {
        explicit State(bool quiet) : silent(quiet) {}
        std::atomic<bool> silent;
        std::atomic<int> dropped{0};
    };
    std::shared_ptr<State> state_;
    SinkProbe probe_;
};

// Holds the first picture a SinkProbe hands it until the test lets go, on the streaming thread
// that brought it, as a machine too slow for it would. Let go at the latest when it goes, so a
// failed test does not leave the capture's close waiting on it.
class HeldPicture {
public:
    HeldPicture() : state_(std::make_shared<State>()) {}
    ~HeldPicture() { release(); }
    HeldPicture(const HeldPicture&) = delete;
    HeldPicture& operator=(const HeldPicture&) = delete;

    // For the probe; holds the first picture only.
    SinkProbe::Probe probe() const {
        return [state = state_](GstPad*, GstBuffer*) {
            std::unique_lock lock(state->mutex);
            state->reached = true;
            state->released.wait_for(lock, std::chrono::seconds(20), [&] { return state->open; });
            return GST_PAD_PROBE_REMOVE;
        };
    }
    bool reached() const {
        std::lock_guard lock(state_->mutex);
        return state_->reached;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool reached = false;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

} // namespace pivora::test
