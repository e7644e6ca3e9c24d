#include "RealtimeKit.h"

#include <dbus/dbus.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// rtkit answers at once when it runs; a system bus that hangs must not hold a thread starting up.
constexpr int kReplyTimeoutMs = 2000;

// Sends `call` (taking it) and returns the reply, or nothing when the bus or rtkit said no.
DBusMessage* Ask(DBusConnection* bus, DBusMessage* call)
{
    if (call == nullptr)
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kReplyTimeoutMs, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    return reply;
}

// One of rtkit's integer properties.
std::optional<long long> Property(DBusConnection* bus, const char* name)
{
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, "org.freedesktop.DBus.Properties", "Get");
    if (call == nullptr)
        return std::nullopt;
    const char* interface = kService;
    if (!dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        return std::nullopt;
    }
    DBusMessage* reply = Ask(bus, call);
    if (reply == nullptr)
        return std::nullopt;
    std::optional<long long> value;
    DBusMessageIter arguments;
    DBusMessageIter variant;
    if (dbus_message_iter_init(reply, &arguments) && dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&arguments, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT32) {
            dbus_int32_t number = 0;
            dbus_message_iter_get_basic(&variant, &number);
            value = number;
        } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_INT64) {
            dbus_int64_t number = 0;
            dbus_message_iter_get_basic(&variant, &number);
            value = number;
        }
    }
    dbus_message_unref(reply);
    return value;
}

bool MakeRealTime(DBusConnection* bus, pid_t thread, int priority)
{
    const std::optional<long long> maxPriority = Property(bus, "MaxRealtimePriority");
    const std::optional<long long> maxCpuMicroseconds = Property(bus, "RTTimeUSecMax");
    if (!maxPriority || !maxCpuMicroseconds || *maxPriority < 1 || *maxCpuMicroseconds <= 0)
        return false;
    // rtkit grants real time only to a process that caps the CPU time a real-time thread may take
    // without blocking.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    const auto cap = static_cast<rlim_t>(*maxCpuMicroseconds);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > cap)
        limit.rlim_max = cap;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        return false;
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kService, "MakeThreadRealtimeWithPID");
    if (call == nullptr)
        return false;
    const dbus_uint64_t process = static_cast<dbus_uint64_t>(getpid());
    const dbus_uint64_t task = static_cast<dbus_uint64_t>(thread);
    const dbus_uint32_t granted = static_cast<dbus_uint32_t>(std::clamp<long long>(priority, 1, *maxPriority));
    if (!dbus_message_append_args(call, DBUS_TYPE_UINT64, &process, DBUS_TYPE_UINT64, &task, DBUS_TYPE_UINT32, &granted,
                                  DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        return false;
    }
    DBusMessage* reply = Ask(bus, call);
    if (reply == nullptr)
        return false;
    dbus_message_unref(reply);
    return true;
}

} // namespace

bool AskRealtimeKit(pid_t thread, int priority)
{
    // Threads of the program may ask at the same time.
    if (!dbus_threads_init_default())
        return false;
    DBusError error;
    dbus_error_init(&error);
    // A private connection, closed again: the program has no other use for the system bus.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    dbus_error_free(&error);
    if (bus == nullptr)
        return false;
    dbus_connection_set_exit_on_disconnect(bus, false);
    const bool granted = MakeRealTime(bus, thread, priority);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

} // namespace platform
