#include "platform/shared_context.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyr_core/log.hpp"
// clang-format off
#include <GL/glx.h>
// clang-format on

// GLFW's native access, declared here: its own header asks for X extension
// headers this needs nothing of.
extern "C" Display* glfwGetX11Display();
extern "C" GLXContext glfwGetGLXContext(GLFWwindow* window);

namespace brelva::platform {

namespace {

constexpr std::string_view log_target = "brelva::platform::context";

// Looked up through GLFW, so the interface needs no link to the GLX library itself.
using QueryContext = int (*)(Display*, GLXContext, int, int*);
using ChooseConfig = GLXFBConfig* (*)(Display*, int, const int*, int*);
using CreateContext = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using MakeCurrent = Bool (*)(Display*, GLXDrawable, GLXDrawable, GLXContext);
using DestroyContext = void (*)(Display*, GLXContext);

template <typename F>
F look_up(const char* name) {
  return reinterpret_cast<F>(glfwGetProcAddress(name));
}

// What the X server (or the GLX library in its name) said of a request.
struct XError {
  unsigned char code = 0;
};

// A trap's state; the handler may run on whichever thread reads the error
// from the connection, so it is guarded apart from the trap itself.
std::mutex trap_mutex;
std::mutex caught_mutex;
XErrorHandler earlier_handler = nullptr;
int trapped_opcode = -1;
std::optional<XError> caught;

int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler answer = nullptr;
  {
    const std::lock_guard lock(caught_mutex);
    if (event->request_code == trapped_opcode) {
      if (!caught) caught = XError{event->error_code};
      return 0;
    }
    answer = earlier_handler;
  }
  // Another request's: the program's own handler answers it, as it would have.
  return answer(display, event);
}

// While it lives, X errors of GLX requests are caught rather than left to
// Xlib's default handler, which ends the program: a server that refuses the
// context beside the window's is no reason to. The handler is the process's,
// so one trap stands at a time.
class GlxErrorTrap {
 public:
  GlxErrorTrap(Display* display, int glx_opcode) : display_(display), lock_(trap_mutex) {
    // Errors of requests made before are not ours to catch.
    XSync(display_, False);
    // Set under the handler's lock, so that an error another thread reads
    // meanwhile finds the handler before ours in place. Xlib calls handlers
    // without its global lock, which XSetErrorHandler takes.
    const std::lock_guard caught_lock(caught_mutex);
    trapped_opcode = glx_opcode;
    caught.reset();
    earlier_handler = XSetErrorHandler(on_x_error);
  }
  ~GlxErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(earlier_handler);
    {
      const std::lock_guard caught_lock(caught_mutex);
      trapped_opcode = -1;
    }
    // Waiting for the server's answers here, off the window's thread, reads
    // whatever else it sent meanwhile into Xlib's queue: the window's input.
    // The window's loop, asleep on the connection, finds nothing left there
    // to read and would leave that input unseen until the next event came.
    if (XEventsQueued(display_, QueuedAlready) > 0) glfwPostEmptyEvent();
  }
  GlxErrorTrap(const GlxErrorTrap&) = delete;
  GlxErrorTrap& operator=(const GlxErrorTrap&) = delete;

  // The first error of the requests made since the trap was set, once the
  // server has answered them all.
  std::optional<XError> error() {
    XSync(display_, False);
    const std::lock_guard caught_lock(caught_mutex);
    return caught;
  }

 private:
  Display* display_;
  std::unique_lock<std::mutex> lock_;
};

std::string error_text(Display* display, const XError& error) {
  char text[160] = {};
  XGetErrorText(display, error.code, text, sizeof text);
  return text;
}

// Said at warn once: later contexts fail the same way, and their callers
// fall back the same way.
void log_refused(Display* display, std::string_view what, const XError& error) {
  static std::atomic<bool> said{false};
  const std::string message = fmt::format(
      "No OpenGL context could be made beside the window's ({} failed: {}); the interface's program and the "
      "canvas's pages are made on the window's own context instead.",
      what, error_text(display, error));
  if (!said.exchange(true))
    kyr_core::log_warn(log_target, message);
  else
    kyr_core::log_debug(log_target, message);
}

class GlxSharedContext final : public SharedContext {
 public:
  GlxSharedContext(Display* display, int glx_opcode, GLXFBConfig config, GLXContext share,
                   std::span<const int> attributes, CreateContext create, MakeCurrent make_current,
                   DestroyContext destroy)
      : display_(display),
        glx_opcode_(glx_opcode),
        attributes_(attributes.begin(), attributes.end()),
        config_(config),
        share_(share),
        create_(create),
        make_current_(make_current),
        destroy_(destroy) {}
  ~GlxSharedContext() override {
    if (!context_) return;
    GlxErrorTrap trap(display_, glx_opcode_);
    destroy_(display_, context_);
  }
  bool make_current() override {
    GlxErrorTrap trap(display_, glx_opcode_);
    if (!context_) {
      context_ = create_(display_, config_, share_, True, attributes_.data());
      if (const std::optional<XError> error = trap.error()) {
        log_refused(display_, "glXCreateContextAttribsARB", *error);
        if (context_) destroy_(display_, context_);
        context_ = nullptr;
        return false;
      }
      if (!context_) return false;
    }
    const bool made = make_current_(display_, None, None, context_);
    if (const std::optional<XError> error = trap.error()) {
      log_refused(display_, "glXMakeContextCurrent", *error);
      return false;
    }
    return made;
  }
  void release() override {
    GlxErrorTrap trap(display_, glx_opcode_);
    make_current_(display_, None, None, nullptr);
  }

 private:
  Display* display_;
  int glx_opcode_;
  std::vector<int> attributes_;
  GLXFBConfig config_;
  GLXContext share_;
  CreateContext create_;
  MakeCurrent make_current_;
  DestroyContext destroy_;
  GLXContext context_ = nullptr;
};

// The window's own: OpenGL 3.3 core, forward compatible.
constexpr int window_attributes[] = {0x2091 /* GLX_CONTEXT_MAJOR_VERSION_ARB */,
                                     3,
                                     0x2092 /* GLX_CONTEXT_MINOR_VERSION_ARB */,
                                     3,
                                     0x9126 /* GLX_CONTEXT_PROFILE_MASK_ARB */,
                                     0x1 /* GLX_CONTEXT_CORE_PROFILE_BIT_ARB */,
                                     0x2094 /* GLX_CONTEXT_FLAGS_ARB */,
                                     0x2 /* GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB */,
                                     None};

}  // namespace

std::unique_ptr<SharedContext> shared_context_for_current() {
  return detail::shared_context_for_current(window_attributes);
}

std::unique_ptr<SharedContext> detail::shared_context_for_current(std::span<const int> context_attributes) {
  GLFWwindow* window = glfwGetCurrentContext();
  if (!window) return nullptr;
  Display* display = glfwGetX11Display();
  GLXContext share = glfwGetGLXContext(window);
  const auto query = look_up<QueryContext>("glXQueryContext");
  const auto choose = look_up<ChooseConfig>("glXChooseFBConfig");
  const auto create = look_up<CreateContext>("glXCreateContextAttribsARB");
  const auto make_current = look_up<MakeCurrent>("glXMakeContextCurrent");
  const auto destroy = look_up<DestroyContext>("glXDestroyContext");
  if (!display || !share || !query || !choose || !create || !make_current || !destroy) return nullptr;
  int glx_opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "GLX", &glx_opcode, &first_event, &first_error)) return nullptr;
  // The window context's own configuration: contexts share objects only
  // where they are compatible.
  GlxErrorTrap trap(display, glx_opcode);
  int id = 0;
  if (query(display, share, GLX_FBCONFIG_ID, &id) != Success) return nullptr;
  const int wanted[] = {GLX_FBCONFIG_ID, id, None};
  int count = 0;
  GLXFBConfig* configs = choose(display, DefaultScreen(display), wanted, &count);
  if (const std::optional<XError> error = trap.error()) {
    log_refused(display, "finding the window's configuration", *error);
    if (configs) XFree(configs);
    return nullptr;
  }
  if (!configs) return nullptr;
  const GLXFBConfig config = count > 0 ? configs[0] : nullptr;
  XFree(configs);
  if (!config) return nullptr;
  return std::make_unique<GlxSharedContext>(display, glx_opcode, config, share, context_attributes, create,
                                            make_current, destroy);
}

namespace {

std::unique_ptr<SharedContext>& spare_context() {
  // Its context goes with the process's display connection.
  static auto* spare = new std::unique_ptr<SharedContext>;
  return *spare;
}

}  // namespace

void keep_spare_shared_context(std::unique_ptr<SharedContext> context) {
  if (context) spare_context() = std::move(context);
}

std::unique_ptr<SharedContext> take_shared_context() {
  if (std::unique_ptr<SharedContext> spare = std::move(spare_context())) return spare;
  return shared_context_for_current();
}

}  // namespace brelva::platform
