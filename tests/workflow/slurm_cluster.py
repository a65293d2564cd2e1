"""A one-node SLURM cluster on this machine, from Debian's packages (slurm-wlm, slurmdbd, munge,
mariadb-server): munged, MariaDB, slurmdbd, slurmctld and slurmd, each started in the foreground
as a child of the test with its state, sockets and logs in one scratch directory, and each
stopped by its process id at the end (and sent SIGTERM by the kernel should the test process die
first). Accounting goes through slurmdbd, as on a site: the executor checks a given account with
sacctmgr and follows its jobs with sacct.

Nothing of the machine's own SLURM or munge set-up is used or touched: SLURM's commands find
this cluster through SLURM_CONF (a site's /etc/slurm/slurm.conf), and every daemon and command
talks to this cluster's munged through its socket (AuthInfo, AccountingStoragePass)."""

import contextlib
import ctypes
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time

ACCOUNT = "cohort_lab"      # an account a site gives its users
PARTITION = "cohort"        # a partition other than the default one
DEFAULT_PARTITION = "main"
CLUSTER = "testcluster"


def user_name():
    return pwd.getpwuid(os.getuid()).pw_name


def _die_with_parent():
    # PR_SET_PDEATHSIG: a daemon outlives nothing but its test, even a killed one.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)


def _free_ports(n):
    socks = [socket.socket() for _ in range(n)]
    try:
        for s in socks:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def _program(name):
    found = shutil.which(name, path="/usr/sbin:/usr/bin:/sbin:/bin")
    if not found:
        raise RuntimeError(f"{name} is not installed: scripts/install-deps.sh --full installs it")
    return found


def _wait(what, ready, log, timeout=60):
    deadline = time.monotonic() + timeout
    while not ready():
        if time.monotonic() > deadline:
            tail = open(log, errors="replace").read()[-3000:] if os.path.exists(log) else ""
            raise RuntimeError(f"{what} did not come up within {timeout} s; {log}:\n{tail}")
        time.sleep(0.2)


class Cluster:
    def __init__(self, scratch):
        self.dir = scratch
        self.daemons = []  # (name, Popen), in order of start
        self.env = dict(os.environ, SLURM_CONF=os.path.join(scratch, "etc", "slurm.conf"))

    def run(self, *args, check=True):
        r = subprocess.run(list(args), env=self.env, capture_output=True, text=True)
        if check and r.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({r.returncode}): {r.stdout}{r.stderr}")
        return r

    def _ok(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True).returncode == 0

    def _start(self, name, args):
        log = open(os.path.join(self.dir, name + ".out"), "wb")
        proc = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                env=self.env, cwd=self.dir, preexec_fn=_die_with_parent)
        self.daemons.append((name, proc))
        return log.name

    def _check_alive(self):
        for name, proc in self.daemons:
            if proc.poll() is not None:
                out = open(os.path.join(self.dir, name + ".out"), errors="replace").read()[-3000:]
                raise RuntimeError(f"{name} exited with status {proc.returncode}:\n{out}")

    def start(self):
        d = self.dir
        for sub in ("etc", "munge", "db", "ctld", "spool"):
            os.makedirs(os.path.join(d, sub))
        # munged wants its socket's directory searchable by all and its key private.
        os.chmod(os.path.join(d, "munge"), 0o755)
        key = os.path.join(d, "munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        munge_socket = os.path.join(d, "munge", "socket")
        out = self._start("munged", [_program("munged"), "--foreground", "--force", "--socket=" + munge_socket,
                                     "--key-file=" + key, "--log-file=" + os.path.join(d, "munge", "log"),
                                     "--pid-file=" + os.path.join(d, "munge", "pid"),
                                     "--seed-file=" + os.path.join(d, "munge", "seed")])
        _wait("munged", lambda: os.path.exists(munge_socket), out)

        db_port, dbd_port, ctld_port, slurmd_port = _free_ports(4)
        user = user_name()
        data = os.path.join(d, "db", "data")
        self.run(_program("mariadb-install-db"), "--no-defaults", "--datadir=" + data, "--user=" + user,
                 "--auth-root-authentication-method=normal", "--skip-test-db")
        db_socket = os.path.join(d, "db", "socket")
        out = self._start("mariadbd", [_program("mariadbd"), "--no-defaults", "--datadir=" + data,
                                       "--socket=" + db_socket, "--bind-address=127.0.0.1",
                                       f"--port={db_port}", "--user=" + user,
                                       "--pid-file=" + os.path.join(d, "db", "pid"),
                                       "--innodb-buffer-pool-size=64M", "--skip-log-bin"])
        _wait("mariadbd", lambda: self._ok(_program("mariadb-admin"), "--no-defaults", "-S", db_socket,
                                           "-u", "root", "ping"), out)

        etc = os.path.join(d, "etc")
        with open(os.path.join(etc, "slurmdbd.conf"), "w") as f:
            f.write(f"""AuthType=auth/munge
AuthInfo=socket={munge_socket}
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort={dbd_port}
SlurmUser={user}
PidFile={d}/dbd.pid
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort={db_port}
StorageUser=root
StorageLoc=slurm_acct_db
""")
        os.chmod(os.path.join(etc, "slurmdbd.conf"), 0o600)
        # The node as slurmd sees this machine (CPUs, sockets, cores, memory).
        node = subprocess.run([_program("slurmd"), "-C"], capture_output=True, text=True,
                              check=True).stdout.splitlines()[0]
        self.node = node.split()[0].split("=", 1)[1]
        with open(self.env["SLURM_CONF"], "w") as f:
            f.write(f"""ClusterName={CLUSTER}
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
AuthType=auth/munge
AuthInfo=socket={munge_socket}
CredType=cred/munge
SlurmUser={user}
StateSaveLocation={d}/ctld
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
JobAcctGatherType=jobacct_gather/linux
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort={dbd_port}
AccountingStoragePass={munge_socket}
ReturnToService=2
{node} NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName={DEFAULT_PARTITION} Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
PartitionName={PARTITION} Nodes={self.node} MaxTime=INFINITE State=UP
""")

        out = self._start("slurmdbd", [_program("slurmdbd"), "-D"])
        # Its first start creates the tables; sacctmgr answers once it listens.
        _wait("slurmdbd", lambda: self._check_alive() or self._ok(_program("sacctmgr"), "-i", "add", "cluster",
                                                                  CLUSTER), out)
        self.run(_program("sacctmgr"), "-i", "add", "account", ACCOUNT)
        self.run(_program("sacctmgr"), "-i", "add", "user", user, "account=" + ACCOUNT)

        out = self._start("slurmctld", [_program("slurmctld"), "-D", "-i"])
        self._start("slurmd", [_program("slurmd"), "-D", "-N", self.node])
        _wait("the node", lambda: self._check_alive() or self.run(
            "sinfo", "-h", "-N", "-o", "%t", check=False).stdout.split() == ["idle", "idle"], out)

    def stop(self):
        # Jobs first, while slurmctld is up (a failed run may leave some behind), then the
        # daemons in reverse order of start, each by its process id.
        if any(name == "slurmctld" and p.poll() is None for name, p in self.daemons):
            self.run("scancel", "--user=" + user_name(), check=False)
            deadline = time.monotonic() + 30
            while self.run("squeue", "-h", check=False).stdout.strip() and time.monotonic() < deadline:
                time.sleep(0.5)
        for name, proc in reversed(self.daemons):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


@contextlib.contextmanager
def one_node_cluster(scratch):
    cluster = Cluster(scratch)
    try:
        cluster.start()
        yield cluster
    finally:
        cluster.stop()
