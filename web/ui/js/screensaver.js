// The drift screensaver: slow points of light on a dark field. Any key or a
// click goes back to the workstation. With reduced motion asked for, one
// still frame is drawn.
import './client.js';

const canvas = document.getElementById('drift');
const context = canvas.getContext('2d');
const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
let points = [];

function resize() {
  canvas.width = window.innerWidth * devicePixelRatio;
  canvas.height = window.innerHeight * devicePixelRatio;
  const count = Math.round((canvas.width * canvas.height) / 9000);
  points = Array.from({ length: count }, () => ({
    x: Math.random() * canvas.width, y: Math.random() * canvas.height,
    dx: (Math.random() - 0.5) * 0.25 * devicePixelRatio, dy: (Math.random() - 0.5) * 0.25 * devicePixelRatio,
    r: (0.6 + Math.random() * 1.6) * devicePixelRatio, hue: 190 + Math.random() * 50,
  }));
  draw();
}

function draw() {
  context.fillStyle = 'rgba(7, 9, 13, 0.35)';
  context.fillRect(0, 0, canvas.width, canvas.height);
  for (const p of points) {
    p.x = (p.x + p.dx + canvas.width) % canvas.width;
    p.y = (p.y + p.dy + canvas.height) % canvas.height;
    context.beginPath();
    context.fillStyle = `hsla(${p.hue}, 80%, 72%, 0.8)`;
    context.arc(p.x, p.y, p.r, 0, Math.PI * 2);
    context.fill();
  }
}

function frame() {
  draw();
  requestAnimationFrame(frame);
}

function leave(event) {
  if (event.type === 'keydown' && (event.key === 'Tab' || event.key === 'Shift')) return;
  location.assign('/ui/');
}

window.addEventListener('resize', resize);
window.addEventListener('keydown', leave);
canvas.addEventListener('click', leave);
resize();
if (!still) requestAnimationFrame(frame);
