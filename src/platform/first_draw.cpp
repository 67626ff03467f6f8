#include "platform/first_draw.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/files/launch.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_settings/store.hpp"
#include "platform/gui_renderer.hpp"
#include "platform/x_errors.hpp"

// Last: Xlib's macros (None, Status, …) would clash with names above.
#include <GL/glx.h>
#include <X11/Xlib.h>

namespace brelva::platform {

namespace {

// Whether a compile was started and whether its thread is past loading the
// driver; for the whole process, as the threads that wait may outlive it.
struct DriverLoading {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool done = false;
};

DriverLoading& driver_loading() {
  static DriverLoading loading;
  return loading;
}

void driver_loaded() {
  DriverLoading& loading = driver_loading();
  {
    std::lock_guard lock(loading.mutex);
    loading.done = true;
  }
  loading.changed.notify_all();
}

// Mesa draws on the processor where no device for it to draw with exists or
// where it is told to. Elsewhere a GPU may draw, whose first frame does not
// wait for the compile, and nothing should wait for it either.
bool surely_on_the_processor() {
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      software && *software && std::string_view(software) != "0" && std::string_view(software) != "false")
    return true;
  std::error_code error;
  return !std::filesystem::exists("/dev/dri", error) && !error;
}

// What a start that compiled the first frame's code into the driver's shader
// cache leaves for the next: which program compiled it, and what tells the
// driver where its cache is and whether to keep one. A later start of the
// same program over the same cache finds the code there at its first draw,
// and a context of its own made beside the window (a second screen of the
// driver, a second connection, the draw) would only share the processor
// with the window's start.
std::optional<std::string> compiled_code_key() {
  struct stat program {};
  if (stat("/proc/self/exe", &program) != 0) return std::nullopt;
  std::string key = "program " + std::to_string(program.st_dev) + ' ' + std::to_string(program.st_ino) + ' ' +
                    std::to_string(program.st_size) + ' ' + std::to_string(program.st_mtim.tv_sec) + '.' +
                    std::to_string(program.st_mtim.tv_nsec) + '\n';
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE",
                           "MESA_GLSL_CACHE_DISABLE", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER"}) {
    const char* value = std::getenv(name);
    key += std::string(name) + '=' + (value ? value : "") + '\n';
  }
  return key;
}

std::optional<std::filesystem::path> compiled_code_file() {
  std::optional<std::filesystem::path> folder = kyr_settings::cache_folder();
  if (!folder) return std::nullopt;
  return *folder / "first-frame-code";
}

// Whether the driver's cache still holds anything: one emptied since (by
// the user or a cleaner of caches) holds the code no more. Mesa keeps it in
// a folder of the given one, or of the user's cache folder.
bool driver_cache_holds_something(const std::filesystem::path& program_cache) {
  std::filesystem::path root = program_cache.parent_path();
  for (const char* name : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"})
    if (const char* value = std::getenv(name); value && *value) {
      root = value;
      break;
    }
  std::error_code error;
  for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with("mesa_shader_cache")) continue;
    if (!std::filesystem::is_empty(entry->path(), error) && !error) return true;
  }
  return false;
}

}  // namespace

namespace detail {

bool first_draw_code_kept() {
  const std::optional<std::string> key = compiled_code_key();
  const std::optional<std::filesystem::path> file = compiled_code_file();
  if (!key || !file || !driver_cache_holds_something(file->parent_path())) return false;
  std::ifstream in(*file, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return kept == *key;
}

// Nothing lost where it cannot be written: the next start compiles beside its window again.
void remember_first_draw_code_kept() {
  const std::optional<std::string> key = compiled_code_key();
  const std::optional<std::filesystem::path> file = compiled_code_file();
  if (!key || !file) return;
  std::error_code error;
  std::filesystem::create_directories(file->parent_path(), error);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key->data());
  (void)kyr_io::write_file_atomically(std::span(bytes, key->size()), *file);
}

}  // namespace detail

namespace {

using GetProcAddress = void* (*)(const GLubyte*);
using ChooseConfig = GLXFBConfig* (*)(Display*, int, const int*, int*);
using ConfigAttribute = int (*)(Display*, GLXFBConfig, int, int*);
using CreatePbuffer = GLXPbuffer (*)(Display*, GLXFBConfig, const int*);
using DestroyPbuffer = void (*)(Display*, GLXPbuffer);
using CreateContext = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
using MakeCurrent = Bool (*)(Display*, GLXDrawable, GLXDrawable, GLXContext);
using DestroyContext = void (*)(Display*, GLXContext);

// The GLX library the toolkit loads, by the names it tries.
void* open_glx() {
  for (const char* name : {"libGLX.so.0", "libGL.so.1"})
    if (void* library = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) return library;
  return nullptr;
}

// What the window asks for (the toolkit's defaults): 8 bits a channel,
// alpha included, a 24-bit depth and 8-bit stencil buffer, double-buffered,
// one sample. The colour buffer's format is part of what the code is compiled for.
GLXFBConfig window_like_config(Display* display, ChooseConfig choose, ConfigAttribute attribute) {
  const int wanted[] = {GLX_RENDER_TYPE,   GLX_RGBA_BIT, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
                        GLX_DOUBLEBUFFER,  True,         GLX_RED_SIZE,      8,
                        GLX_GREEN_SIZE,    8,            GLX_BLUE_SIZE,     8,
                        GLX_ALPHA_SIZE,    8,            GLX_DEPTH_SIZE,    24,
                        GLX_STENCIL_SIZE,  8,            None};
  int count = 0;
  GLXFBConfig* configs = choose(display, DefaultScreen(display), wanted, &count);
  GLXFBConfig found = nullptr;
  for (int i = 0; configs && i < count && !found; ++i) {
    bool exact = true;
    for (const auto& [name, value] : std::array<std::pair<int, int>, 7>{{{GLX_RED_SIZE, 8},
                                                                        {GLX_GREEN_SIZE, 8},
                                                                        {GLX_BLUE_SIZE, 8},
                                                                        {GLX_ALPHA_SIZE, 8},
                                                                        {GLX_DEPTH_SIZE, 24},
                                                                        {GLX_STENCIL_SIZE, 8},
                                                                        {GLX_SAMPLES, 0}}}) {
      int got = -1;
      exact = exact && attribute(display, configs[i], name, &got) == Success && got == value;
    }
    if (exact) found = configs[i];
  }
  if (configs) XFree(configs);
  return found;
}

// True once the code is compiled into the driver's cache.
bool compile_first_draw() {
  bool compiled = false;
  void* glx = open_glx();
  if (!glx) return false;
  const auto get = reinterpret_cast<GetProcAddress>(dlsym(glx, "glXGetProcAddressARB"));
  if (!get) return false;
  const auto look_up = [&](const char* name) { return get(reinterpret_cast<const GLubyte*>(name)); };
  const auto choose = reinterpret_cast<ChooseConfig>(look_up("glXChooseFBConfig"));
  const auto attribute = reinterpret_cast<ConfigAttribute>(look_up("glXGetFBConfigAttrib"));
  const auto create_pbuffer = reinterpret_cast<CreatePbuffer>(look_up("glXCreatePbuffer"));
  const auto destroy_pbuffer = reinterpret_cast<DestroyPbuffer>(look_up("glXDestroyPbuffer"));
  const auto create_context = reinterpret_cast<CreateContext>(look_up("glXCreateContextAttribsARB"));
  const auto make_current = reinterpret_cast<MakeCurrent>(look_up("glXMakeContextCurrent"));
  const auto destroy_context = reinterpret_cast<DestroyContext>(look_up("glXDestroyContext"));
  if (!choose || !attribute || !create_pbuffer || !destroy_pbuffer || !create_context || !make_current ||
      !destroy_context)
    return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  int opcode = 0, first_event = 0, first_error = 0;
  if (XQueryExtension(display, "GLX", &opcode, &first_event, &first_error)) {
    if (GLXFBConfig config = window_like_config(display, choose, attribute)) {
      constexpr int side = 16;
      const int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, side, GLX_PBUFFER_HEIGHT, side, None};
      // The window's own: OpenGL 3.3 core, forward compatible.
      const int context_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                        3,
                                        GLX_CONTEXT_MINOR_VERSION_ARB,
                                        3,
                                        GLX_CONTEXT_PROFILE_MASK_ARB,
                                        GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                        GLX_CONTEXT_FLAGS_ARB,
                                        GLX_CONTEXT_FORWARD_COMPATIBLE_BIT_ARB,
                                        None};
      // A refusal is an X error, which the program's handler logs and survives.
      const GLXPbuffer pbuffer = create_pbuffer(display, config, pbuffer_attributes);
      GLXContext context = pbuffer ? create_context(display, config, nullptr, True, context_attributes) : nullptr;
      XSync(display, False);
      if (context && make_current(display, pbuffer, pbuffer, context)) {
        log_startup_step("context for the first frame's code made");
        driver_loaded();
        if (auto program = make_gui_program()) {
          GuiRenderer renderer(*program);
          renderer.render_sample(side, side);
          glFinish();
          log_startup_step("first frame's code compiled beside the window");
          compiled = true;
        }
        make_current(display, None, None, nullptr);
      }
      if (context) destroy_context(display, context);
      if (pbuffer) destroy_pbuffer(display, pbuffer);
    }
  }
  XCloseDisplay(display);
  return compiled;
}

}  // namespace

FirstDrawCompile::FirstDrawCompile() {
  // Before any other Xlib call: this thread's connection and the toolkit's
  // are used at once. And an X error, a refused context, must end nothing.
  XInitThreads();
  keep_x_errors_non_fatal();
  if (detail::first_draw_code_kept()) {
    log_startup_step("first frame's code kept by the driver since an earlier start");
    return;
  }
  {
    std::lock_guard lock(driver_loading().mutex);
    driver_loading().started = true;
    driver_loading().done = false;
  }
  try {
    thread_ = std::thread([] {
      // Written only now: a start that ended before the compile leaves the next to make it.
      if (compile_first_draw()) detail::remember_first_draw_code_kept();
      // Also where it gave up before a context.
      driver_loaded();
    });
  } catch (const std::system_error&) {
    // The window's first draw compiles it.
    driver_loaded();
  }
}

FirstDrawCompile::~FirstDrawCompile() { wait(); }

void FirstDrawCompile::wait() {
  if (thread_.joinable()) thread_.join();
}

void FirstDrawCompile::wait_for_driver() {
  if (!surely_on_the_processor()) return;
  DriverLoading& loading = driver_loading();
  std::unique_lock lock(loading.mutex);
  loading.changed.wait(lock, [&] { return !loading.started || loading.done; });
}

}  // namespace brelva::platform
