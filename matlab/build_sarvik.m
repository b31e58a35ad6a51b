function module = build_sarvik(outdir)
%BUILD_SARVIK  Compile the sarvik module for this MATLAB or Octave.
%   BUILD_SARVIK compiles the module into the folder holding this file and
%   adds that folder to the path, so sarvik can be called at once.
%   BUILD_SARVIK(OUTDIR) builds into OUTDIR instead (and copies the help
%   file sarvik.m there). MODULE is the path of the built file.
%
%   MATLAB: uses mex with -compatibleArrayDims (the 32-bit array-dimension
%   C API) and a supported C++17 compiler (mex -setup C++). Octave: uses
%   mkoctfile --mex (Debian: apt-get install octave-dev).
%   Either way the floating-point rules keep results bit for bit identical
%   to every other build: no fused multiply-add, no fast-math.
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  sources = {fullfile(root, 'gateway', 'mex_gateway.cpp'), ...
             fullfile(root, 'integrator', 'integrate_pulse.cpp')};
  includes = {['-I' fullfile(root, 'gateway')], ['-I' fullfile(root, 'integrator', 'include')]};
  strict = '-std=c++17 -ffp-contract=off -fno-fast-math -fvisibility=hidden';

  if exist('OCTAVE_VERSION', 'builtin')
    module = fullfile(outdir, 'sarvik.mex');
    saved = getenv('CXXFLAGS');
    setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' strict]);
    cleanup = onCleanup(@() setenv('CXXFLAGS', saved));
    [output, status] = mkoctfile('--mex', '-o', module, includes{:}, sources{:});
    if status ~= 0
      error('build_sarvik:failed', 'mkoctfile failed:\n%s', output);
    end
  else
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(compiler)
      error('build_sarvik:noCompiler', 'No C++ compiler is set up for mex: run "mex -setup C++".');
    end
    flags = {};
    if ~isempty(strfind(lower(compiler.ShortName), 'msvc'))
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    else
      flags = {['CXXFLAGS=$CXXFLAGS ' strict]};
      if ~isempty(strfind(lower(compiler.ShortName), 'mingw'))
        flags{end + 1} = 'LDFLAGS=$LDFLAGS -static-libgcc -static-libstdc++';
      end
    end
    mex('-compatibleArrayDims', '-outdir', outdir, '-output', 'sarvik', flags{:}, includes{:}, sources{:});
    module = fullfile(outdir, ['sarvik.' mexext]);
  end

  if ~strcmp(outdir, here)
    copyfile(fullfile(here, 'sarvik.m'), outdir);
  end
  addpath(outdir);
  fprintf('Built %s\n', module);
end
