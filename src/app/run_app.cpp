/*
 * Starts the desktop program and wires the window layer to the back end. The order is arguments,
 * folders, single-instance check, application context, shell, hooks, event loop; failing to get
 * the folders, the instance, the context or the shell ends the process with a message. Page
 * commands arrive through a hook, become an `Invocation` and go to the registry, whose answer
 * returns through `CallbackReply`. Updater requests bypass the registry and run on the blocking
 * pool. `setup_app` fills the `StateStore` that command handlers and the window hook read, so it
 * has to run before them.
 */
#include "app/run_app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/commands.h"
#include "app/registry.h"
#include "app/setup.h"
#include "core/paths.h"
#include "platform/gtk/desktop.h"
#include "platform/gtk/window_state.h"
#include "shell/update_coordination.h"
#include "shell/updater.h"
#include "shell/user_folders.h"
#include "shell/window_front.h"
#include "shell/window_jobs.h"

namespace quorvel::app {

namespace {

constexpr std::size_t kDefinitionStack = 8u << 20;
constexpr const char* kInstanceName = "dev.local.orbisk";

// Hands a command's outcome to the function that came with the page call. It keeps no record of
// having answered, so sending just once is up to the registry.
class CallbackReply : public Reply {
 public:
  explicit CallbackReply(std::function<void(Result<Json>)> send) : send_(std::move(send)) {}
  void send(Result<Json> outcome) override { send_(std::move(outcome)); }

 private:
  std::function<void(Result<Json>)> send_;
};

// Lets `setup_app` work against an interface while the calls go to the real shell. It holds a
// plain reference, so the shell must outlive it.
class ShellSetupHost : public SetupHost {
 public:
  explicit ShellSetupHost(platform::DesktopShell& shell) : shell_(shell) {}
  void show_message(const std::string& title, const std::string& text) override {
    shell_.native_dialogs().show_message(title, text);
  }
  Result<std::shared_ptr<platform::NativeMenu>> install_menu() override { return shell_.install_menu(); }
  void set_window_state_file(std::string path) override { shell_.set_window_state_file(std::move(path)); }

 private:
  platform::DesktopShell& shell_;
};

// The application context is made on a thread of its own with a large stack.
Result<platform::AppContext> create_context_on_thread() {
  struct Work {
    std::optional<Result<platform::AppContext>> result;
  } work;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kDefinitionStack);
  pthread_t thread;
  // `work` lives on this function's stack and the thread writes into it through the pointer, so
  // this function must not return before the join.
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* w = static_cast<Work*>(data);
        w->result.emplace(platform::create_app_context(platform::ResourceTable(platform::front_end_files())));
        return nullptr;
      },
      &work);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::cerr << "orbisk: unable to create thread with 8MiB stack" << std::endl;
    std::exit(1);
  }
  // Once joined, the thread has finished writing, so the result can be read without a lock.
  pthread_join(thread, nullptr);
  return std::move(*work.result);
}

std::string current_folder() {
  // getcwd fails when the path and its NUL need more than 4096 bytes; the folder then reads as
  // empty, as after any other failure.
  std::string cwd(4096, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) return std::string();
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd;
}

}  // namespace

Status setup_app(SetupHost& host, StateStore& states) {
  auto folders = QV_TRY(shell::resolve_user_folders());
  host.set_window_state_file(paths::join(folders.config_dir, platform::kWindowStateFileName));
  // `folders` is moved away here and comes back as `cache.folders`, so the window state path is
  // taken from it first.
  auto cache = QV_TRY(setup_cache(std::move(folders)));
  // A message is not a failure: the user is told and the start goes on.
  if (cache.message) host.show_message(kCacheDialogTitle, *cache.message);
  auto menu = QV_TRY(host.install_menu());
  auto handles = std::make_shared<platform::MenuHandles>();
  if (auto lock = handles->menu.lock(); lock.ok()) **lock = std::move(menu);
  states.manage(std::move(handles));
  setup_states(cache.folders, states);
  return {};
}

void focus_main_window(platform::WindowHost& host) {
  auto main = host.window("main");
  if (!main) return;
  (void)main->show();
  // A window whose minimized state cannot be read is treated as not minimized; showing and
  // focusing go ahead either way.
  if (auto minimized = main->is_minimized(); minimized.ok() && *minimized) (void)main->unminimize();
  (void)main->set_focus();
}

void handle_menu_event(std::string_view identifier, platform::WindowHost& host,
                       const std::function<Status(const std::string&)>& open_url, const std::string& site) {
  // The menu identifier doubles as the event name. An identifier that matches no branch does
  // nothing.
  if (identifier == "open-settings" || identifier == "open-manual") {
    (void)host.emit_all(identifier, Json(nullptr));
  } else if (identifier == "check-updates") {
    (void)host.emit_to("main", identifier, Json(nullptr));
  } else if (identifier == "report-problem") {
    Status opened = open_url(site + kReportProblemPath);
    if (!opened && host.dialogs())
      host.dialogs()->show_message("Quorvel", std::string(kReportFailed) + "\n" + opened.error());
  }
}

void run_app(int argc, char** argv) {
  platform::DesktopOptions options;
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);
  // Index 0 is the program's name, so flags start at 1. `--version` ends the process before the
  // instance is claimed, so it also answers beside a running copy.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--version")) {
      std::cout << "Quorvel 0.3.0" << std::endl;
      std::exit(0);
    }
    if (!std::strcmp(argv[i], "--automation")) options.automation = true;
  }
  if (options.automation) {
    if (const char* folder = std::getenv("ORBISK_TEST_PICK_FOLDER")) options.test_pick_folder = folder;
  }

  auto folders = shell::resolve_user_folders();
  if (!folders) {
    std::cerr << "orbisk: " << folders.error() << std::endl;
    std::exit(1);
  }
  options.web_data_dir = paths::join(folders->data_dir, "webview");
  options.web_cache_dir = paths::join(folders->local_data_dir, "webview");

  // A second start hands over to the running instance and ends here.
  platform::HandOver mine{{options.argv.begin() + (argc > 0 ? 1 : 0), options.argv.end()}, current_folder()};
  // An error ends with code 1, an empty value means another instance is running and ends with 0,
  // and a held instance is later moved into the shell. Asking before the context is made spares a
  // second start that work.
  auto instance = platform::SingleInstance::acquire(folders->runtime_dir, kInstanceName, mine);
  if (!instance) {
    std::cerr << "orbisk: " << instance.error() << std::endl;
    std::exit(1);
  }
  if (!*instance) std::exit(0);

  auto context = create_context_on_thread();
  if (!context) {
    std::cerr << "orbisk: creating the application definition failed: " << context.error() << std::endl;
    std::exit(101);
  }
  // The site and the updater settings are taken out here because the context is moved into the
  // shell below. `options.automation` likewise has to be read before `options` is moved.
  const std::string site = context->definition.site;
  auto updater_config = shell::updater_config(context->definition.updater, context->definition.version);
  // A local test server answers automation runs over plain HTTP; a user's program never accepts it.
  if (updater_config) updater_config->allow_loopback_http = options.automation;
  // Test runs may point the updater at an update server of their own on this machine.
  if (const char* endpoint = std::getenv("ORBISK_TEST_UPDATE_ENDPOINT");
      options.automation && updater_config && endpoint && std::string_view(endpoint).rfind("http://127.0.0.1:", 0) == 0)
    updater_config->endpoints = {endpoint};

  auto built = platform::DesktopShell::create(std::move(*context), std::move(options), std::move(*instance));
  if (!built) {
    std::cerr << "orbisk: error while building the application: " << built.error() << std::endl;
    std::exit(1);
  }
  platform::DesktopShell& desktop = **built;
  platform::WindowHost& host = desktop.host();

  // Owned for the life of the process: pool tasks may still use them at exit.
  auto* states = new StateStore();
  // The registry keeps raw pointers to the host, the states and the pool, so they must live as
  // long as a command can run.
  auto* registry = new Registry(Services{&host, states, &BlockingPool::shared()});
  register_all_commands(*registry);
  shell::set_front_pause([&desktop](std::chrono::milliseconds pause) { desktop.pause(pause); });

  ShellSetupHost setup_host(desktop);
  // Capturing the local `setup_host` by reference holds because `run_app` does not return: it
  // leaves through `std::exit` after the loop.
  desktop.on_setup([&setup_host, states]() { return setup_app(setup_host, *states); });
  desktop.on_menu_event([&host, &desktop, site](std::string_view identifier) {
    handle_menu_event(identifier, host, [&desktop](const std::string& url) { return desktop.open_url(url); }, site);
  });
  desktop.on_window_event([&host, states](const std::string& label, platform::WindowEvent) {
    // The store has no way to remove a state, so raw pointers will do. They are null while setup
    // has not registered the jobs.
    shell::handle_window_destroyed(label, host, states->find<shell::BrowseJobs>().get(),
                                   states->find<shell::SimilarityJobs>().get());
  });
  desktop.on_command([registry](platform::PageCall call) {
    // The reply and the name are copied first because the moves below take `call` apart, and both
    // are needed again when the name is not registered.
    auto reply = call.reply;
    std::string name = call.command;
    Invocation invocation{std::move(call.command), std::move(call.args), std::move(call.window_label),
                          std::make_shared<CallbackReply>(std::move(call.reply))};
    // `false` means that nothing ran and nothing was answered, so this reply is the only one.
    if (!registry->dispatch_command(std::move(invocation))) reply(fail(unknown_command_message(name)));
  });
  // The updater's check, download and install run on a blocking thread; the
  // download's progress goes to the channel the page passed along.
  std::shared_ptr<shell::UpdaterService> updater;
  // Holds why the updater is off. A configuration failure does not stop the start; updater
  // requests are answered with this text instead.
  std::string updater_off;
  if (updater_config)
    updater = std::make_shared<shell::UpdaterService>(std::move(*updater_config));
  else
    updater_off = updater_config.error();
  desktop.on_updater([&host, updater, updater_off](platform::PageCall call) {
    if (!updater) return call.reply(fail(updater_off));
    std::shared_ptr<platform::Channel> progress;
    if (auto it = call.args.find("onEvent"); it != call.args.end()) progress = host.channel(*it, "onEvent");
    // The task owns the call and shares the updater and the channel, because this hook returns
    // before the work is done.
    BlockingPool::shared().spawn([updater, call = std::move(call), progress]() {
      // Starts as a failure and is replaced by the result or the exception's text, so the one
      // reply after the `try` serves both paths.
      Result<Json> outcome = fail("the updater failed");
      try {
        outcome = shell::updater_request(*updater, call.command, call.args, [&progress](const Json& message) {
          if (progress) progress->send(message);
        });
      } catch (const std::exception& error) {
        outcome = fail(error.what());
      }
      call.reply(std::move(outcome));
    });
  });
  desktop.on_second_start([&host](const platform::HandOver&) { focus_main_window(host); });

  int code = desktop.run();
  built->release();  // the window layer stays for whatever still runs at exit
  std::exit(code);
}

}  // namespace quorvel::app
