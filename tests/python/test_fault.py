"""The internal-fault exception: what a C++ exception escaping the library becomes. The helper
module lumira_fault_probe runs throwing code through the binding's fault net."""

import pytest

probe = pytest.importorskip("lumira_fault_probe")


def test_library_faults_derive_from_base_exception_only():
    with pytest.raises(BaseException) as info:
        probe.raise_fault("std")
    fault = info.value
    assert not isinstance(fault, Exception)
    assert type(fault).__name__ == "InternalFault"
    assert type(fault).__module__ == "lumira_runtime"
    assert str(fault) == "probe fault"
    # Thrown while the interpreter lock is released: the lock is taken back first.
    with pytest.raises(BaseException, match="^probe fault$") as info:
        probe.raise_fault("unlocked")
    assert type(info.value) is type(fault)
    with pytest.raises(BaseException, match="unknown internal fault") as info:
        probe.raise_fault("other")
    assert type(info.value) is type(fault)


def test_exhausted_memory_is_memory_error():
    with pytest.raises(MemoryError):
        probe.raise_fault("memory")
