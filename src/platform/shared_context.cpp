#include "platform/shared_context.hpp"

#include <GLFW/glfw3.h>
// clang-format off
#include <GL/glx.h>
// clang-format on

// GLFW's native access, declared here: its own header asks for X extension
// headers this needs nothing of.
extern "C" Display* glfwGetX11Display();
extern "C" GLXContext glfwGetGLXContext(GLFWwindow* window);

namespace brelva::platform {

namespace {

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

class GlxSharedContext final : public SharedContext {
 public:
  GlxSharedContext(Display* display, GLXFBConfig config, GLXContext share, CreateContext create,
                   MakeCurrent make_current, DestroyContext destroy)
      : display_(display),
        config_(config),
        share_(share),
        create_(create),
        make_current_(make_current),
        destroy_(destroy) {}
  ~GlxSharedContext() override {
    if (context_) destroy_(display_, context_);
  }
  bool make_current() override {
    // The window's own: OpenGL 3.3 core, forward compatible.
    const int attributes[] = {0x2091 /* GLX_CONTEXT_MAJOR_VERSION_ARB */,
                              3,
                              0x2092 /* GLX_CONTEXT_MINOR_VERSION_ARB */,
                              3,
                              0x9126 /* GLX_CONTEXT_PROFILE_MASK_ARB */,
                              0x1 /* GLX_CONTEXT_CORE_PROFILE_BIT_ARB */,
                              0x2094 /* GLX_CONTEXT_FLAGS_ARB */,
                              0x2 /* GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB */,
                              None};
    context_ = create_(display_, config_, share_, True, attributes);
    return context_ != nullptr && make_current_(display_, None, None, context_);
  }
  void release() override { make_current_(display_, None, None, nullptr); }

 private:
  Display* display_;
  GLXFBConfig config_;
  GLXContext share_;
  CreateContext create_;
  MakeCurrent make_current_;
  DestroyContext destroy_;
  GLXContext context_ = nullptr;
};

}  // namespace

std::unique_ptr<SharedContext> shared_context_for_current() {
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
  // The window context's own configuration: contexts share objects only
  // where they are compatible.
  int id = 0;
  if (query(display, share, GLX_FBCONFIG_ID, &id) != Success) return nullptr;
  const int wanted[] = {GLX_FBCONFIG_ID, id, None};
  int count = 0;
  GLXFBConfig* configs = choose(display, DefaultScreen(display), wanted, &count);
  if (!configs) return nullptr;
  const GLXFBConfig config = count > 0 ? configs[0] : nullptr;
  XFree(configs);
  if (!config) return nullptr;
  return std::make_unique<GlxSharedContext>(display, config, share, create, make_current, destroy);
}

}  // namespace brelva::platform
