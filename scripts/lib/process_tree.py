"""What /proc tells of a process: its children and its command name.

Shared by the windows' end-to-end test and the panel's memory benchmark,
which both look for the panel program among TivoroAdmin's children.
"""


def children(pid):
    """The direct children of pid (empty when it is gone)."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def command_name(pid):
    """The command name of pid, as ps shows it (empty when it is gone)."""
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""
