"""snakemake with one line per failure on the terminal (run by tools/check_inputs_workflow).

usage: terminal.py SNAKEMAKE [ARGUMENTS...]

Snakemake runs as a child in this command's process group (Ctrl-C and a group's SIGTERM reach it
as before, a SIGKILL of this command kills it too); this side reads snakemake's stderr, with that
of every job, and passes it on except what repeats a failure already told: Snakemake's "Error in
rule" blocks, its exception blocks with their file/line frames (kept as one ERROR line), Python
tracebacks (one ERROR line, none for an interruption) and its shutdown chatter. An interrupted run
ends with one line saying what to do. The whole stream goes unfiltered to a copy under
.snakemake/log/, named on the terminal in place of Snakemake's "Complete log" line.
"""

import datetime
import os
import re
import signal
import sys
import threading

INTERRUPTED = "interrupted; run the same command again to go on"
# Snakemake's lines that only announce a stop the other lines tell.
DROPPED = ("Shutting down, this might take some time.",
           "Exiting because a job execution failed. Look above for error message",
           "Will exit after finishing currently running jobs (scheduler).")
ON_USER_REQUEST = ("Terminating processes on user request, this might take some time.",
                   "Cancelling snakemake on user request.")
CHAINED = ("During handling of the above exception, another exception occurred:",
           "The above exception was the direct cause of the following exception:")
# The preflight's list of problems ends its first line so; each problem follows on a line of its own.
PROBLEM_LIST = "problem(s) with the inputs, nothing run:"
# "WorkflowError in file X, line N:", "MissingInputException in rule check in file X, line N:",
# "RuleException:", "IncompleteFilesException:".
EXCEPTION_BLOCK = re.compile(r"^(\w+(?:Exception|Error))(?: in (?:rule \S+ in )?(?:file|line) .*)?:$")
# The exceptions of a job that failed, after its "Error in rule" block.
JOB_FAILURES = ("RuleException", "CalledProcessError")
# Rules whose failure prints their whole log on the terminal already.
TELLS_ITS_LOG = ("verdict",)
STAMP = re.compile(r"^\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}\]$")
# Snakemake's list of a failed job's outputs it removes: its paths, one a line.
REMOVING = "Removing output files of failed job "
ERROR_IN_RULE = re.compile(r"^Error in rule (\S+):$")


class Filter:
    def __init__(self, out, copy_path):
        self.out = out
        self.copy_path = copy_path
        self.interrupted = False
        self.errors_since_failure = 0  # ERROR lines since the last failed job was summarised
        self.block = None  # (kind, name, lines) of a Snakemake block being read
        self.traceback = None  # lines of a Python traceback being read
        self.stamp = None  # Snakemake's time line, held until what it dates is known
        self.chained = False  # between a traceback and the one it led to
        self.pending = None  # a traceback's exception line, held in case a chained one follows

    def say(self, line):
        if line.startswith("ERROR"):
            self.errors_since_failure += 1
        self.out.write(line + "\n")
        self.out.flush()

    def where(self):
        return f"; the whole output: {self.copy_path}" if self.copy_path else ""

    def job_failed(self, what):
        # A job stopped by the interruption failed for no cause of its own.
        if self.errors_since_failure == 0 and not self.interrupted:
            self.say(f"ERROR: {what}{self.where()}")
        self.errors_since_failure = 0

    def end_block(self):
        kind, name, lines = self.block
        self.block = None
        if kind == "removing":
            return
        if kind == "rule":
            if name in TELLS_ITS_LOG:
                self.errors_since_failure = 0
                return
            log = next((x.split(":", 1)[1].split(" (check log")[0].strip() for x in lines
                        if x.strip().startswith("log:")), "")
            self.job_failed(f"the {name} step failed" + (f"; its log: {log}" if log else ""))
            return
        message = " ".join(x.strip() for x in lines if x.strip() and not x.lstrip().startswith('File "'))
        if name in JOB_FAILURES or any(x.startswith(JOB_FAILURES) for x in lines):
            pass  # the "Error in rule" block before it has told the failure
        elif "KeyboardInterrupt" in name or self.interrupted and not message:
            self.interrupted = True
        elif any(x.rstrip().endswith(PROBLEM_LIST) for x in lines):
            # The preflight's list: one line per problem, each its own failure.
            for x in lines:
                x = x.strip()
                if x and not x.startswith('File "'):
                    self.say(x if x.startswith("ERROR") else f"ERROR: {x}")
        else:
            self.say(message if message.startswith("ERROR") else f"ERROR: {message or name}")

    def end_traceback(self):
        if self.pending is not None:
            exception = self.pending
            self.pending = None
            if exception.startswith(("KeyboardInterrupt", "BrokenPipeError")) or self.interrupted:
                self.interrupted = self.interrupted or exception.startswith("KeyboardInterrupt")
            else:
                self.say(f"ERROR: unexpected {exception}{self.where()}")

    @staticmethod
    def ends_block(line):
        # Snakemake's own next line, when a block has no blank line after it.
        return (line in DROPPED or line in ON_USER_REQUEST or line.startswith("Complete log: ")
                or STAMP.match(line) or ERROR_IN_RULE.match(line) or line.startswith("RuleException"))

    def line(self, line):
        if self.traceback is not None:
            if line.startswith(" ") or not line:
                return
            self.traceback = None
            self.pending = line
            return
        if (self.pending is not None or self.chained) and (line in CHAINED or not line.strip()):
            if line in CHAINED:
                self.pending = None
                self.chained = True
            return
        if line.startswith("Traceback (most recent call last):"):
            self.pending = None
            self.chained = False
            self.traceback = []
            return
        self.end_traceback()
        if self.block is not None:
            if line.strip() and not self.ends_block(line):
                self.block[2].append(line)
                return
            self.end_block()
            if not line.strip():
                return
        match = ERROR_IN_RULE.match(line)
        if match:
            self.stamp = None  # the time of the block it drops
            self.block = ("rule", match.group(1), [])
            return
        if self.stamp is not None:
            self.say(self.stamp)
            self.stamp = None
        if STAMP.match(line):
            self.stamp = line
            return
        if line.startswith(REMOVING):
            self.block = ("removing", "", [])
            return
        match = EXCEPTION_BLOCK.match(line)
        if match:
            self.block = ("exception", match.group(1), [])
            return
        if line in ON_USER_REQUEST:
            self.interrupted = True
            return
        if line in DROPPED:
            return
        if line.startswith("Complete log: ") and self.copy_path:
            self.say("Complete log: " + self.copy_path)
            return
        self.say(line)

    def finish(self):
        if self.stamp is not None:
            self.say(self.stamp)
        self.end_traceback()
        if self.block is not None:
            self.end_block()
        if self.interrupted:
            self.say(INTERRUPTED)


def open_copy():
    """The unfiltered copy, or none when it cannot be written (a full disk must not stop the run)."""
    try:
        os.makedirs(os.path.join(".snakemake", "log"), exist_ok=True)
        stamp = datetime.datetime.now().strftime("%Y-%m-%dT%H%M%S.%f")
        path = os.path.join(".snakemake", "log", f"{stamp}.check_inputs_workflow.log")
        return path, open(path, "w", encoding="utf-8", errors="replace")
    except OSError:
        return None, None


def die_with_parent():
    # A kill of this command (SIGKILL aimed at its pid) kills snakemake too, as it did when
    # snakemake was the command itself.
    import ctypes
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


class Copy:
    """The unfiltered copy, shared by the two streams' readers."""

    def __init__(self):
        self.path, self.file = open_copy()
        self.lock = threading.Lock()

    def write(self, raw):
        with self.lock:
            if self.file is not None:
                try:
                    self.file.write(raw)
                    self.file.flush()
                except OSError:
                    self.file = None  # a full disk: the terminal goes on without the copy


TERMINATED = threading.Event()


def run_filter(fd, out, copy, says_interrupted):
    filt = Filter(out, copy.path)
    with os.fdopen(fd, "r", encoding="utf-8", errors="replace", newline="\n") as stream:
        for raw in stream:
            copy.write(raw)
            filt.interrupted = filt.interrupted or TERMINATED.is_set()
            try:
                filt.line(raw.rstrip("\n"))
            except BrokenPipeError:
                pass  # the reader went away: keep draining, so that snakemake never blocks
    if not says_interrupted:
        filt.interrupted = False
    try:
        filt.finish()
    except BrokenPipeError:
        pass


def main(argv):
    if not argv:
        sys.exit("usage: terminal.py SNAKEMAKE [ARGUMENTS...]")
    # Ctrl-C and SIGTERM reach snakemake and its jobs as the process group's signals (the
    # terminal's, a cluster's); this side reads on until snakemake's last word. It passes none on
    # (a second SIGTERM while Snakemake 7 winds down can hang it for good), but a SIGTERM makes
    # the jobs' failures that follow the stop's, as Snakemake says of Ctrl-C.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda signum, frame: TERMINATED.set())
    # stderr, and stdout too (a dry run, -n, logs there); each filtered to where it went.
    pipes = [os.pipe(), os.pipe()]
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        die_with_parent()
        for target, (read_end, write_end) in zip((2, 1), pipes):
            os.close(read_end)
            os.dup2(write_end, target)
            os.close(write_end)
        try:
            os.execvp(argv[0], argv)
        except OSError as e:
            os.write(2, f"ERROR: cannot run {argv[0]}: {e.strerror}\n".encode())
        os._exit(127)
    for _, write_end in pipes:
        os.close(write_end)
    copy = Copy()
    stdout = threading.Thread(target=run_filter, args=(pipes[1][0], sys.stdout, copy, False), daemon=True)
    stdout.start()
    run_filter(pipes[0][0], sys.stderr, copy, True)
    stdout.join()
    while True:
        try:
            _, status = os.waitpid(child, 0)
            break
        except ChildProcessError:
            status = 1 << 8
            break
        except InterruptedError:
            continue
    sys.exit(os.waitstatus_to_exitcode(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))


if __name__ == "__main__":
    main(sys.argv[1:])
