function [module, spins_module, pulseq_module, kept_module] = build_sarvik(outdir)
%BUILD_SARVIK  Compile the sarvik, sarvik_spins and sarvik_pulseq modules for this MATLAB or Octave.
%   BUILD_SARVIK compiles the three modules into the folder holding this
%   file and adds that folder to the path, so sarvik, sarvik_spins and the
%   Pulseq functions (sarvik_seq_read, sarvik_seq_write_pulse, ...) can be
%   called at once. BUILD_SARVIK(OUTDIR) builds into OUTDIR instead (and
%   copies the help files sarvik.m, sarvik_spins.m and sarvik_pulseq.m
%   there, with the pTx safety functions sarvik_sar.m, sarvik_power.m,
%   sarvik_peak.m, sarvik_vops.m, the Pulseq functions sarvik_seq_*.m and their folder
%   private). MODULE, SPINS_MODULE and PULSEQ_MODULE are the paths of the
%   built files.
%
%   MATLAB: uses mex with -compatibleArrayDims (the 32-bit array-dimension
%   C API) and a supported C++17 compiler (mex -setup C++). Octave: uses
%   mkoctfile --mex (Debian: apt-get install octave-dev).
%   Either way the floating-point rules keep results bit for bit identical
%   to every other build: no fused multiply-add, no fast-math. The core's
%   sources are read from integrator/core_sources.txt, the Pulseq
%   library's from pulseq/sources.txt and the gateways' from
%   matlab/gateway/gateway_sources.txt.
  here = fileparts(mfilename('fullpath'));  % matlab/toolbox
  root = fileparts(fileparts(here));
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  core = listed_sources(fullfile(root, 'integrator'), 'core_sources.txt');
  pulseq = listed_sources(fullfile(root, 'pulseq'), 'sources.txt');
  % Each module: its gateway and the library it links (sarvik_pulseq the
  % Pulseq library, the others the core).
  gateways = {{'sarvik', gateway_sources(root, 'sarvik'), 'core'}, ...
              {'sarvik_spins', gateway_sources(root, 'sarvik_spins'), 'core'}, ...
              {'sarvik_pulseq', gateway_sources(root, 'sarvik_pulseq'), 'pulseq'}, ...
              {'sarvik_kept_forward', gateway_sources(root, 'sarvik_kept_forward'), 'core'}};
  includes = {['-I' fullfile(root, 'matlab', 'gateway')], ['-I' fullfile(root, 'integrator', 'include')], ...
              ['-I' fullfile(root, 'pulseq', 'include')]};
  strict = '-std=c++17 -ffp-contract=off -fno-fast-math -fvisibility=hidden';
  flags = compile_flags(strict);
  % The core is compiled once, into objects both modules link: most of the
  % build's time is the core, so this halves it.
  objects = tempname();
  mkdir(objects);
  remove_objects = onCleanup(@() remove_folder(objects));
  libraries.core = compile(core, fullfile(objects, 'core'), includes, flags);
  libraries.pulseq = compile(pulseq, fullfile(objects, 'pulseq'), includes, flags);
  modules = cell(1, numel(gateways));
  for g = 1:numel(gateways)
    name = gateways{g}{1};
    gateway_objects = compile(gateways{g}{2}, fullfile(objects, name), includes, flags);
    modules{g} = link_module(name, [gateway_objects, libraries.(gateways{g}{3})], outdir, flags);
    if ~strcmp(outdir, here) && exist(fullfile(here, [name '.m']), 'file')
      copyfile(fullfile(here, [name '.m']), outdir);
    end
    fprintf('Built %s\n', modules{g});
  end
  [module, spins_module, pulseq_module, kept_module] = modules{:};
  if ~strcmp(outdir, here)
    copyfile(fullfile(here, 'sarvik_spins_forward.m'), outdir);  % the class over sarvik_kept_forward
    copy_ptx_functions(here, outdir);
    copyfile(fullfile(here, 'sarvik_seq_*.m'), outdir);  % the Pulseq functions; their helpers are in private
  end
  addpath(outdir);
end

function copy_ptx_functions(here, outdir)
  % The pTx safety functions are plain .m files: they go beside the modules
  % with the helpers they share.
  for name = {'sarvik_sar.m', 'sarvik_power.m', 'sarvik_peak.m', 'sarvik_vops.m'}
    copyfile(fullfile(here, name{1}), outdir);
  end
  if ~exist(fullfile(outdir, 'private'), 'dir')
    mkdir(fullfile(outdir, 'private'));
  end
  copyfile(fullfile(here, 'private', '*.m'), fullfile(outdir, 'private'));
end

function flags = compile_flags(strict)
  % What this host's compiler needs besides the sources: Octave's CXXFLAGS
  % with the floating-point rules, or mex's options for the selected
  % compiler.
  flags = struct('cxx', '', 'mex', {{}});
  if exist('OCTAVE_VERSION', 'builtin')
    flags.cxx = [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' strict];
    return;
  end
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
  if isempty(compiler)
    error('build_sarvik:noCompiler', 'No C++ compiler is set up for mex: run "mex -setup C++".');
  end
  if ~isempty(strfind(lower(compiler.ShortName), 'msvc'))
    flags.mex = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
  else
    flags.mex = {['CXXFLAGS=$CXXFLAGS ' strict]};
    if ~isempty(strfind(lower(compiler.ShortName), 'mingw'))
      flags.mex{end + 1} = 'LDFLAGS=$LDFLAGS -static-libgcc -static-libstdc++ -static';
    end
  end
end

function objects = compile(sources, folder, includes, flags)
  % Compiles SOURCES into object files in FOLDER, one call per source in
  % Octave (mkoctfile -c), one mex -c call in MATLAB; returns their paths.
  mkdir(folder);
  if exist('OCTAVE_VERSION', 'builtin')
    saved = getenv('CXXFLAGS');
    setenv('CXXFLAGS', flags.cxx);
    restore = onCleanup(@() setenv('CXXFLAGS', saved));
    objects = cell(1, numel(sources));
    for k = 1:numel(sources)
      [~, name] = fileparts(sources{k});
      fprintf('Compiling %s\n', sources{k});
      objects{k} = fullfile(folder, sprintf('%02d_%s.o', k, name));
      [output, status] = mkoctfile('--mex', '-c', includes{:}, '-o', objects{k}, sources{k});
      if status ~= 0
        error('build_sarvik:failed', 'mkoctfile failed on %s:\n%s', sources{k}, output);
      end
    end
  else
    mex('-c', '-compatibleArrayDims', '-outdir', folder, flags.mex{:}, includes{:}, sources{:});
    % mex names each object after its source (.o, or .obj on Windows).
    listing = dir(folder);
    listing = listing(~[listing.isdir]);
    objects = cellfun(@(name) fullfile(folder, name), {listing.name}, 'UniformOutput', false);
    if numel(objects) ~= numel(sources)
      error('build_sarvik:failed', 'mex -c wrote %d objects for %d sources in %s.', ...
            numel(objects), numel(sources), folder);
    end
  end
end

function module = link_module(name, objects, outdir, flags)
  % One module from its gateway's objects and the core's.
  if exist('OCTAVE_VERSION', 'builtin')
    module = fullfile(outdir, [name '.mex']);
    [output, status] = mkoctfile('--mex', '-o', module, objects{:});
    if status ~= 0
      error('build_sarvik:failed', 'mkoctfile failed linking %s:\n%s', name, output);
    end
  else
    mex('-compatibleArrayDims', '-outdir', outdir, '-output', name, flags.mex{:}, objects{:});
    module = fullfile(outdir, [name '.' mexext]);
  end
end

function remove_folder(folder)
  % Deletes the objects' folder without Octave's confirmation prompt.
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end

function lines = list_lines(file)
  % The lines of a source list, without comments and blank lines.
  lines = strtrim(strsplit(fileread(file), {'\r', '\n'}));
  lines = lines(~cellfun(@isempty, lines));
  lines = lines(cellfun(@(line) line(1) ~= '#', lines));
end

function sources = listed_sources(folder, list)
  % The core's source list, shared with every other build.
  sources = cellfun(@(line) fullfile(folder, line), list_lines(fullfile(folder, list)), 'UniformOutput', false);
end

function sources = gateway_sources(root, module)
  % A module's gateway sources, from the list every build reads.
  folder = fullfile(root, 'matlab', 'gateway');
  sources = {};
  for line = list_lines(fullfile(folder, 'gateway_sources.txt'))
    words = strsplit(line{1});
    if strcmp(words{1}, module)
      sources = cellfun(@(name) fullfile(folder, name), words(2:end), 'UniformOutput', false);
    end
  end
  if isempty(sources)
    error('build_sarvik:sources', 'matlab/gateway/gateway_sources.txt lists no sources for %s.', module);
  end
end
