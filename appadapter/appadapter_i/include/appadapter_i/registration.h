#pragma once
// The load-time registration of the interface modules' descriptors.

// Runs registerTypes_adapter_x12, _adaptercmn, _appadapter_x12,
// _cadadapter_l01, _wldadapter_x12, _mhvxcntmgmt_l01, _mhvxprefexc and
// _mhvxapplaunchexc in that order, once; later calls do
// nothing. The library's initialiser calls it at load; an initialiser of
// another unit that needs the descriptors calls it first, so the type map's
// order does not depend on which initialiser the loader runs first.
void appadapterRegisterModules();
